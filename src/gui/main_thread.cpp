#include "gui/main_thread.h"

#include <wx/app.h>
#include <wx/evtloop.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "gui/crash_report.h"
#include "gui/main_thread_target.h"

namespace corvel::gui {

namespace {

// The application that takes deferred calls, and the thread it runs on. Process-wide because the
// toolkit's application object is; set and cleared on the GUI thread by wxCorv.
struct DispatchTarget {
  std::mutex lock;  // guards app
  wxApp* app = nullptr;
  std::atomic<std::thread::id> thread{};
};

DispatchTarget& target() {
  static DispatchTarget t;
  return t;
}

void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    handle_gui_exception(std::current_exception(), "call_in_main_thread");
  }
}

}  // namespace

void set_main_thread_target(wxApp* app) {
  auto& t = target();
  std::lock_guard g(t.lock);
  t.app = app;
  t.thread = app ? std::this_thread::get_id() : std::thread::id{};
}

bool in_gui_thread() { return target().thread.load() == std::this_thread::get_id(); }

bool toolkit_running() {
  auto& t = target();
  std::lock_guard g(t.lock);
  return t.app != nullptr;
}

void call_in_main_thread(std::function<void()> fn) {
  auto& t = target();
  if (in_gui_thread() && wxEventLoopBase::GetActive()) {
    run_guarded(fn);
    return;
  }
  std::lock_guard g(t.lock);
  if (!t.app) return;
  t.app->CallAfter([fn = std::move(fn)] { run_guarded(fn); });
}

void post_to_main_thread(std::function<void()> fn) {
  auto& t = target();
  std::lock_guard g(t.lock);
  if (!t.app) return;
  t.app->CallAfter([fn = std::move(fn)] { run_guarded(fn); });
}

bool call_in_main_thread_and_wait(std::function<void()> fn, std::chrono::milliseconds timeout) {
  if (in_gui_thread()) {
    run_guarded(fn);
    return true;
  }
  struct Done {
    std::mutex lock;  // guards ran
    std::condition_variable cv;
    bool ran = false;
  };
  auto done = std::make_shared<Done>();
  {
    auto& t = target();
    std::lock_guard g(t.lock);
    if (!t.app) return false;
    t.app->CallAfter([fn = std::move(fn), done] {
      run_guarded(fn);
      std::lock_guard g2(done->lock);
      done->ran = true;
      done->cv.notify_all();
    });
  }
  auto until = std::chrono::steady_clock::now() + timeout;
  std::unique_lock g(done->lock);
  // Look at the toolkit now and then: a call queued just before it went away never runs.
  while (!done->ran && std::chrono::steady_clock::now() < until) {
    done->cv.wait_for(g, std::chrono::milliseconds(50));
    if (!done->ran && !toolkit_running()) return false;
  }
  return done->ran;
}

}  // namespace corvel::gui
