#pragma once
// The hop to the GUI thread. Toolkit objects are touched only there; any other thread hands its
// work over with call_in_main_thread. No wx headers here, so command code can include it.
//
// call_in_main_thread runs the function at once when called on the GUI thread while the event loop
// runs; otherwise it queues it behind the events already pending (wx's deferred call) and returns.
// Work queued before the event loop starts runs, in order, once it does. Without a toolkit (not
// started yet, or already cleaned up) the work is dropped. Exceptions escaping the work go to the
// crash handler and the loop goes on.
#include <chrono>
#include <functional>

namespace corvel::gui {

void call_in_main_thread(std::function<void()> fn);

// Always queues the function behind the pending events, even on the GUI thread (for work that
// must not run inside the caller, e.g. a write batched from many channel lines).
void post_to_main_thread(std::function<void()> fn);

// Runs the function on the GUI thread and waits for it, at most `timeout`. True when it ran. On
// the GUI thread it runs at once. Gives up (false) when the toolkit goes away meanwhile.
bool call_in_main_thread_and_wait(std::function<void()> fn,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether the calling thread is the GUI thread (the one that started the toolkit).
bool in_gui_thread();

// Whether the toolkit is up and accepts deferred calls.
bool toolkit_running();

}  // namespace corvel::gui
