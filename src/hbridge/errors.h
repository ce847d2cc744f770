#pragma once
// Errors of the H-bridge parameter model. Texts are exact and tested; file errors name the file
// and the line (text form) or row (database) concerned.
#include <stdexcept>

namespace corvel::hbridge {

class HbridgeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A parameter file is missing, unreadable or malformed ("<file>:<line>: ..." for the text form,
// "<file>: row <n>: ..." or "<file>: <database error>" for the database). No list is returned.
class ParameterFileError : public HbridgeError {
public:
  using HbridgeError::HbridgeError;
};

// A number is not one of the `UserLevel` values: "<n> is not a user level".
class UserLevelError : public HbridgeError {
public:
  using HbridgeError::HbridgeError;
};

// A fault record is not 16 bytes long: "a fault record has 16 bytes, not <n>".
class FaultRecordError : public HbridgeError {
public:
  using HbridgeError::HbridgeError;
};

}  // namespace corvel::hbridge
