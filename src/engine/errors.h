#pragma once
// The kernel's exceptions. Everything the engine throws derives from EngineError; the texts are
// the exact messages users see.
#include <stdexcept>
#include <string>

namespace corvel {

class EngineError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A command line that does not fit the command; the parser reports "Syntax error {command}: …".
// An empty text means "show the command's help text instead".
class CommandSyntaxError : public EngineError {
public:
  explicit CommandSyntaxError(std::string text = {}) : EngineError(text), m_has_text(!text.empty()) {}
  bool has_text() const { return m_has_text; }

private:
  bool m_has_text;
};

// Thrown by a handler to decline the typed word; the next candidate command is tried.
class CommandMatchRejected : public EngineError {
public:
  CommandMatchRejected() : EngineError("command match rejected") {}
};

// Registering a command record as the handler of another registration.
class BadCommandRegistration : public EngineError {
public:
  BadCommandRegistration() : EngineError("Applying console_command() to console_command()") {}
};

// A value that does not fit (bad path, bad conversion, unknown service).
class ValueError : public EngineError {
public:
  using EngineError::EngineError;
};

// An index outside a list.
class IndexError : public EngineError {
public:
  using EngineError::EngineError;
};

// An operation that is not allowed in the current state ("Cannot destroy active services").
class PermissionError : public EngineError {
public:
  using EngineError::EngineError;
};

// A missing key or path (unregistering an unknown path).
class KeyError : public EngineError {
public:
  using EngineError::EngineError;
};

// A converter's failure; the text is the {e} part of "'{value}' cannot be converted to {name}: {e}".
class ConversionError : public EngineError {
public:
  using EngineError::EngineError;
};

// Any use of the settings store after the final shutdown discarded it.
class SettingsDestroyed : public EngineError {
public:
  SettingsDestroyed() : EngineError("The settings store has been discarded") {}
};

}  // namespace corvel
