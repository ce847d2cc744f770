#pragma once
// One process-wide observer of the kernel's unhandled-error report (Engine::report_unhandled),
// for a front end that keeps its own record of failures: the GUI installs its crash handler here
// while its event loop runs, so a job or listener failing on the GUI thread leaves a crash report.
// The observer is called on the failing thread, after the standard-error line and under the same
// per-place rate limit; it must not throw (what it throws is dropped). An empty function removes it.
#include <exception>
#include <functional>
#include <string>

namespace corvel {

using UnhandledErrorHook = std::function<void(std::exception_ptr error, const std::string& where)>;

void set_unhandled_error_hook(UnhandledErrorHook hook);

}  // namespace corvel
