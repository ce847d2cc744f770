#pragma once
// A frame sent again and again at a fixed period by its own thread, created by
// `Bus::send_periodic`. The sender keeps a fixed phase (a late cycle does not shift the ones after
// it; cycles missed entirely are skipped, not sent in a burst). `modify_data` swaps the frame for
// the next cycle; `stop` ends the thread and returns after the last send has finished.
//
// The task refers to its bus without owning it; the bus stops all its tasks in `shutdown`, so a
// task never touches a bus that has gone. A task that was stopped stays stopped.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "canio/message.h"

namespace corvel::canio {

class Bus;

class CyclicSendTask {
public:
  using Duration = std::chrono::duration<double>;

  // Starts the thread. Throws CanOperationError (EINVAL) for a period that is not positive.
  CyclicSendTask(Bus& bus, const Message& frame, Duration period, std::optional<Duration> duration);
  ~CyclicSendTask();
  CyclicSendTask(const CyclicSendTask&) = delete;
  CyclicSendTask& operator=(const CyclicSendTask&) = delete;

  // Replaces the frame sent from the next cycle on. The identifier and its kind must stay the
  // same (a cyclic message is identified by them): otherwise CanOperationError (EINVAL).
  void modify_data(const Message& frame);
  // Ends the task; safe to call more than once and from any thread but the task's own.
  void stop();

  bool running() const;
  Message frame() const;
  Duration period() const { return m_period; }

private:
  void run(std::stop_token stop);

  Bus& m_bus;
  const Duration m_period;
  const std::optional<Duration> m_duration;

  mutable std::mutex m_mutex;  // guards m_frame and m_finished; m_wake waits on it
  std::condition_variable_any m_wake;
  Message m_frame;
  bool m_finished = false;

  std::mutex m_stop_mutex;  // serialises stop() so two callers never join the thread at once
  std::jthread m_thread;    // last member: started after everything it uses exists
};

}  // namespace corvel::canio
