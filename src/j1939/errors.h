#pragma once
// Errors of the J1939 library. Every record that comes off the wire (PDU, NAME, TP.CM, TP.DT)
// validates when it is built and throws ValueError with a fixed text; receive paths catch
// ValueError and drop the frame. Callers compare what() against the exact texts.
#include <stdexcept>
#include <string>

namespace corvel::j1939 {

// Base of everything this library throws.
class J1939Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value out of range or a record that cannot be decoded ("SA must be 0-255",
// "Incorrect length for TP_CM", ...).
class ValueError : public J1939Error {
 public:
  using J1939Error::J1939Error;
};

// A message is to be sent to a peer that already has a transport session with this node.
class SessionBusyError : public J1939Error {
 public:
  using J1939Error::J1939Error;
};

}  // namespace corvel::j1939
