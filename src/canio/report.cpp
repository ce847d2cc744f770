/*
 * Turns an exception_ptr into text and writes one report line to standard error, catching anything
 * thrown along the way so that reporting never throws.
 */
#include "canio/report.h"

#include <cstdio>

namespace corvel::canio {

std::string describe(std::exception_ptr error) {
  try {
    // A null pointer yields "no error".
    if (error) std::rethrow_exception(error);
    return "no error";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void report_to_stderr(std::exception_ptr error, const std::string& where) noexcept {
  try {
    std::string line = "canio: " + where + ": " + describe(error) + "\n";
    std::fputs(line.c_str(), stderr);
  } catch (...) {
    std::fputs("canio: error while reporting an error\n", stderr);
  }
}

}  // namespace corvel::canio
