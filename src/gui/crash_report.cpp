/*
 * Builds a plain-text report for an exception caught on the GUI thread, prints it to standard
 * output and appends it to a time-stamped file in the working folder. The program's name and
 * version sit in one mutex-guarded Identity, so they can be set from any thread while a report
 * copies them. handle_gui_exception takes the stack first, builds the text, then writes, all
 * inside try blocks, so any failure yields an empty path rather than a new exception.
 */
#include "gui/crash_report.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <wx/stackwalk.h>
#include <wx/utils.h>
#include <wx/version.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <typeinfo>

namespace corvel::gui {

namespace {

struct Identity {
  std::mutex lock;  // guards name and version
  std::string name = "Corvel";
  std::string version = "?";
};

// A function-local static, built on first use, so a report made before any identity was set shows
// "Corvel" and "?".
Identity& identity() {
  static Identity id;
  return id;
}

// Falls back to the raw mangled name when demangling fails; the runtime allocates the result with
// malloc, hence free, which accepts null.
std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && out ? out : name;
  std::free(out);
  return text;
}

std::string thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "?";
  return name;
}

class FrameCollector final : public wxStackWalker {
public:
  std::string text;

protected:
  // Called once per frame, innermost first; a frame with no symbol name shows its address, and
  // file and line appear only when resolved.
  void OnStackFrame(const wxStackFrame& frame) override {
    std::string fn = frame.GetName().utf8_string();
    if (fn.empty()) fn = fmt::format("{}", frame.GetAddress());
    text += fmt::format("  #{} {}", frame.GetLevel(), fn);
    if (frame.HasSourceLocation())
      text += fmt::format(" at {}:{}", frame.GetFileName().utf8_string(), frame.GetLine());
    text += "\n";
  }
};

std::string current_stack() {
  try {
    FrameCollector walker;
    // The skip keeps the walk's own frames out of the list; an exception from the walk gives empty
    // text, which the report shows as "(not available)".
    walker.Walk(2);
    return walker.text;
  } catch (...) {
    return {};
  }
}

}  // namespace

void set_crash_report_identity(std::string name, std::string version) {
  auto& id = identity();
  std::lock_guard g(id.lock);
  id.name = std::move(name);
  id.version = std::move(version);
}

std::string crash_file_name(std::time_t when) {
  std::tm local{};
  char digits[32] = {};
  // strftime returns the count of characters written, so anything other than the 14 digits, or a
  // failed local-time conversion, gives the fixed name.
  if (!localtime_r(&when, &local) || std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &local) != 14)
    return "corv-crash.txt";
  return fmt::format("corv-{}.txt", digits);
}

std::string crash_report_text(std::exception_ptr error, std::string_view where, std::string_view stack) {
  std::string name, version;
  {
    auto& id = identity();
    std::lock_guard g(id.lock);
    name = id.name;
    version = id.version;
  }
  utsname uts{};
  std::string os = "unknown", machine = "unknown";
  if (uname(&uts) == 0) {
    os = uts.sysname;
    machine = uts.machine;
  }
  // The compile-time text: the report must not depend on the toolkit being in a usable state.
  std::string toolkit = fmt::format("wxWidgets {}.{}.{}", wxMAJOR_VERSION, wxMINOR_VERSION, wxRELEASE_NUMBER);
  std::string text = fmt::format("{} crash log. Version {} on {}: C++ runtime libstdc++ {} (GCC {}): {} - wxWidgets: {}\n",
                                 name, version, os, __GLIBCXX__, __VERSION__, machine, toolkit);
  std::string type = "unknown exception", what;
  try {
    // Rethrowing is the way to inspect an exception_ptr: a std::exception gives its dynamic type
    // and message, anything else only its type and an empty message, and a null pointer keeps
    // "unknown exception".
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    type = demangle(typeid(e).name());
    what = e.what();
  } catch (...) {
    if (auto* t = abi::__cxa_current_exception_type()) type = demangle(t->name());
  }
  text += fmt::format("Exception {}: {}\n", type, what);
  text += fmt::format("Caught in: {}\n", where);
  text += fmt::format("Thread: {}\n", thread_name());
  text += "Stack of the catching thread (most recent call first):\n";
  text += stack.empty() ? std::string("  (not available)\n") : std::string(stack);
  return text;
}

std::filesystem::path handle_gui_exception(std::exception_ptr error, std::string_view where) {
  try {
    std::string report = crash_report_text(error, where, current_stack());
    std::fputs("\n", stdout);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    std::filesystem::path file = std::filesystem::current_path() / crash_file_name(std::time(nullptr));
    // Two reports within one second go into the same file, one after the other.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << report;
    out.close();
    // close flushes; a failed open or write leaves the stream failed, so the empty path tells the
    // caller nothing was written.
    if (!out) return {};
    return file;
  } catch (...) {
    return {};
  }
}

}  // namespace corvel::gui
