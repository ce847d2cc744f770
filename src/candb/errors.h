#pragma once
// Errors of the CAN database layer. Every text names what went wrong; load errors also name the
// file and the line ("58207.dbc:12: ..."), so a user can open the file at the right place.
#include <stdexcept>
#include <string>

namespace corvel::candb {

// Base of every error this library throws.
class CandbError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A DBC file could not be read or is malformed (in a strict load: has any oddity a lenient load
// would read around with a warning). Thrown by `load_dbc_file` and `parse_dbc`; the text is
// "<file>:<line>: <what>", or "<file>: <what>" when no line is concerned.
class DbcError : public CandbError {
public:
  using CandbError::CandbError;
};

// Frame data cannot be decoded as the message, e.g. the frame is shorter than the message.
class DecodeError : public CandbError {
public:
  using CandbError::CandbError;
};

// Signal values cannot be encoded: a signal is missing or unknown, a label is not in the signal's
// value table, or a value does not fit the signal.
class EncodeError : public CandbError {
public:
  using CandbError::CandbError;
};

// A message or signal asked for by name or identifier does not exist.
class LookupError : public CandbError {
public:
  using CandbError::CandbError;
};

}  // namespace corvel::candb
