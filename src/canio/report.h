#pragma once
// How the adapter layer reports errors that happen on its own threads (a listener that threw, a
// periodic send that failed, a reader whose adapter failed): the owner may pass an `ErrorHandler`;
// without one the report goes to standard error. The layer never lets such an error end the
// process.
#include <exception>
#include <functional>
#include <string>

namespace corvel::canio {

// `where` names the thread or task, e.g. "Notifier reader for virtual vcan0". The arguments come
// in the order of the engine's unhandled-error report, so one can be passed for the other.
using ErrorHandler = std::function<void(std::exception_ptr error, const std::string& where)>;

// Writes "canio: <where>: <error text>" to standard error. Never throws.
void report_to_stderr(std::exception_ptr error, const std::string& where) noexcept;

// Text of an exception_ptr: what() for std::exception, "unknown error" otherwise.
std::string describe(std::exception_ptr error);

}  // namespace corvel::canio
