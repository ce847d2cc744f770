#pragma once
// ThreadRegistry: the engine's named threads. Long-running or blocking work (the scheduler loop,
// connection retries, programming) runs on a thread registered here under a name, so that the
// final shutdown finds it, asks it to stop (its std::stop_token) and waits for it.
//
// Threads: threaded() may be called from any thread; the registry is changed under m_lock when a
// thread starts and ends; reports go to the 'threads' channel only while it is listened to.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvel {

class Channel;

// A thread registered by name, stopped at shutdown.
class ThreadRecord {
public:
  const std::string& name() const { return m_name; }
  bool alive() const { return m_alive.load(); }
  bool daemon() const { return m_daemon; }
  void request_stop() { m_thread.request_stop(); }
  // Waits at most `seconds` for the thread to end; true when it has.
  bool wait_for(double seconds);
  bool is_current() const { return m_thread.get_id() == std::this_thread::get_id(); }
  std::string text() const;

private:
  friend class ThreadRegistry;
  std::string m_name;
  bool m_daemon = false;
  std::atomic<bool> m_alive{true};
  std::mutex m_done_lock;  // guards m_done
  std::condition_variable m_done_cv;
  bool m_done = false;
  std::jthread m_thread;
};
using ThreadPtr = std::shared_ptr<ThreadRecord>;

// Whether shutdown waits for a thread (non-daemon) or only asks it to stop.
enum class ThreadKind { Waited, Daemon };

class ThreadRegistry {
public:
  using ErrorReport = std::function<void(std::exception_ptr, const std::string& where)>;

  // `channel` gives the 'threads' report channel; `report` is the unhandled-error report.
  ThreadRegistry(std::function<std::shared_ptr<Channel>()> channel, ErrorReport report);
  // Asks every thread ever started to stop and joins it (unless it is the current one).
  ~ThreadRegistry() { join_all(); }
  void join_all();

  // Runs fn on a new thread registered under `name`; a thread of that name still running is waited
  // for first. `result` is called on the thread after fn, with whether fn returned normally.
  ThreadPtr threaded(std::function<void(std::stop_token)> fn, const std::string& name,
                     ThreadKind kind = ThreadKind::Waited, std::function<void(bool ok)> result = {});
  std::vector<std::pair<std::string, ThreadPtr>> threads() const;
  bool registered(const ThreadPtr& thread) const;

  // The final shutdown's part: ask each registered thread to stop and wait up to 0.5 s for each
  // non-daemon one, reporting on `say` when given.
  void stop_all(Channel* say);

private:
  std::function<std::shared_ptr<Channel>()> m_channel;
  ErrorReport m_report;
  mutable std::mutex m_lock;  // guards m_threads and m_all
  std::vector<std::pair<std::string, ThreadPtr>> m_threads;
  std::vector<ThreadPtr> m_all;  // kept for joining
};

}  // namespace corvel
