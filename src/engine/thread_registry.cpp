/*
 * m_threads lists the running threads by name, and each thread removes its own entry as it ends;
 * m_all keeps every record ever started so that join_all can join it. threaded() waits until no
 * thread of the same name is listed, registers a new record, then starts a jthread. That thread
 * runs fn, reports each stage while the channel is listened to, unregisters itself, calls the
 * result callback and finally marks the record done for wait_for. stop_all only requests stops and
 * waits briefly on a snapshot, while join_all, which the destructor also runs, blocks until every
 * thread has ended.
 */
#include "engine/thread_registry.h"

#include <fmt/format.h>

#include <chrono>

#include "engine/channel.h"

namespace corvel {

bool ThreadRecord::wait_for(double seconds) {
  std::unique_lock lock(m_done_lock);
  // The predicate returns at once when the thread already finished and guards against spurious
  // wake-ups.
  return m_done_cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_done; });
}

std::string ThreadRecord::text() const {
  return fmt::format("<Thread({}, {}{})>", m_name, m_alive ? "started" : "stopped", m_daemon ? " daemon" : "");
}

ThreadRegistry::ThreadRegistry(std::function<std::shared_ptr<Channel>()> channel, ErrorReport report)
    : m_channel(std::move(channel)), m_report(std::move(report)) {}

void ThreadRegistry::join_all() {
  std::vector<ThreadPtr> all;
  {
    std::lock_guard lock(m_lock);
    // The copy lets joining happen without m_lock, which each ending thread needs to unregister
    // itself; holding it while joining would deadlock.
    all = m_all;
  }
  for (auto& t : all) {
    t->request_stop();
    // Joining the calling thread's own jthread would throw std::system_error, so that one is only
    // asked to stop.
    if (t->m_thread.joinable() && !t->is_current()) t->m_thread.join();
  }
}

ThreadPtr ThreadRegistry::threaded(std::function<void(std::stop_token)> fn, const std::string& name, ThreadKind kind,
                                   std::function<void(bool ok)> result) {
  auto ch = m_channel();
  std::unique_lock lock(m_lock);
  for (;;) {
    ThreadPtr existing;
    for (const auto& [n, t] : m_threads)
      if (n == name) existing = t;
    if (!existing) break;
    // m_lock is released while waiting so the running thread can take it and remove its entry; the
    // loop then checks the names again.
    if (ch->listened()) ch->send(fmt::format("Thread: {} already exists. Waiting...", name));
    lock.unlock();
    existing->wait_for(3600.0);
    lock.lock();
  }
  auto rec = std::make_shared<ThreadRecord>();
  rec->m_name = name;
  rec->m_daemon = kind == ThreadKind::Daemon;
  if (ch->listened()) ch->send(fmt::format("thread: {}, Initialized", name));
  // Registering before the thread starts, still under m_lock, makes a concurrent threaded() with
  // the same name wait for this one.
  m_threads.emplace_back(name, rec);
  m_all.push_back(rec);
  // The lambda captures a raw pointer and does not keep the record alive; m_all holds a reference
  // to it.
  rec->m_thread = std::jthread([this, fn = std::move(fn), result = std::move(result), rec_raw = rec.get(), ch,
                                name](std::stop_token stop) {
    auto say = [&](const std::string& s) {
      if (ch->listened()) ch->send(s);
    };
    say(fmt::format("Thread: {}, Set", name));
    say(fmt::format("Thread: {}, Start", name));
    bool ok = true;
    try {
      fn(stop);
      say(fmt::format("Thread: {}, End", name));
    } catch (...) {
      ok = false;
      say(fmt::format("Thread: {}, exception-end", name));
      if (m_report) m_report(std::current_exception(), "thread " + name);
    }
    say(fmt::format("Thread: {}, Unset", name));
    {
      std::lock_guard lock(m_lock);
      // Unregistering before `result` runs lets the callback start a new thread of the same name
      // without waiting on itself.
      std::erase_if(m_threads, [&](const auto& e) { return e.second.get() == rec_raw; });
    }
    if (result) {
      say(fmt::format("Thread: {}, Result function", name));
      try {
        result(ok);
      } catch (...) {
        if (m_report) m_report(std::current_exception(), "thread result " + name);
      }
    }
    say(fmt::format("Thread: {}, Finished", name));
    // Cleared only after the result callback, so stop_all still treats the thread as alive while
    // that callback runs.
    rec_raw->m_alive = false;
    {
      // Setting m_done under the lock keeps a waiter from missing the notification between its
      // check and its sleep.
      std::lock_guard lock(rec_raw->m_done_lock);
      rec_raw->m_done = true;
    }
    rec_raw->m_done_cv.notify_all();
  });
  return rec;
}

std::vector<std::pair<std::string, ThreadPtr>> ThreadRegistry::threads() const {
  std::lock_guard lock(m_lock);
  return m_threads;
}

bool ThreadRegistry::registered(const ThreadPtr& thread) const {
  std::lock_guard lock(m_lock);
  for (const auto& [n, r] : m_threads)
    if (r == thread) return true;
  return false;
}

void ThreadRegistry::stop_all(Channel* say) {
  auto report = [&](const std::string& text) {
    if (say) say->send(text);
  };
  std::vector<ThreadPtr> snapshot;
  // A snapshot taken through threads() keeps m_lock free while this loop waits.
  for (const auto& [name, t] : threads()) snapshot.push_back(t);
  int counted = 0;
  for (const auto& t : snapshot) {
    ++counted;
    const std::string& name = t->name();
    // The thread may have ended between the snapshot and this check.
    if (!registered(t)) {
      report(fmt::format("Thread {} exited normally", name));
    } else if (!t->alive()) {
      report(fmt::format("WARNING: Dead thread {} still registered to {}", name, t->text()));
    } else {
      report(fmt::format("Finishing thread {} for {}", name, t->text()));
      if (t->is_current()) {
        report(fmt::format("{} is the current shutdown thread", name));
        t->request_stop();  // it leaves once this shutdown returns
        continue;
      }
      report("Asking thread to stop");
      t->request_stop();
      if (!t->daemon()) {
        report(fmt::format("Waiting for thread {}: {}", name, t->text()));
        // The wait's result is ignored; the following report shows the state through text().
        t->wait_for(0.5);
        report(fmt::format("Thread {} finished. {}", name, t->text()));
      } else {
        report(fmt::format("Not waiting for daemon thread {}: {}", name, t->text()));
      }
    }
  }
  // counted counts snapshot entries, so this appears only when nothing was registered at all.
  if (counted == 0) report("No threads required stopping");
}

}  // namespace corvel
