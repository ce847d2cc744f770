#pragma once
// The GUI's crash handler: any exception that escapes work on the GUI thread (an event handler, a
// deferred call, a main-thread job) ends up here. It prints a report to standard output and writes
// it to "corv-YYYYMMDDhhmmss.txt" in the working folder, shows no dialog and lets the program go on.
//
// C++ keeps no local variables to print, so the report holds instead: the exception's type and
// message, where it was caught, the thread it happened on, and a symbolised stack of the catching
// thread (wx's stack walker with addr2line); the "Local variables" part is left out.
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvel::gui {

// The program's name and version for the report's first line (set when the application starts).
void set_crash_report_identity(std::string name, std::string version);

// "corv-" + local time as 14 digits + ".txt"; "corv-crash.txt" when the time cannot be formatted.
std::string crash_file_name(std::time_t when);

// The report: the identity line, then the exception, its place, its thread and the stack.
std::string crash_report_text(std::exception_ptr error, std::string_view where, std::string_view stack);

// Builds the report (with the current stack), prints it and writes the file. Never throws.
// Returns the file written (empty when it could not be).
std::filesystem::path handle_gui_exception(std::exception_ptr error, std::string_view where);

}  // namespace corvel::gui
