/*
 * Runs one periodic send on its own thread. The constructor checks the period and the frame, then
 * starts a jthread running `run`, which sends a copy of the current frame, sleeps until the next
 * slot on a grid fixed by the start time, and repeats. `modify_data` and `frame` share m_frame
 * with that thread under m_mutex. `stop` requests a stop through the jthread's token, which wakes
 * the wait, then joins; `run` sets m_finished under the lock as it leaves, and `running` reads it.
 */
#include "canio/cyclic_send_task.h"

#include <cerrno>

#include "canio/bus.h"
#include "canio/errors.h"
#include "canio/report.h"

namespace corvel::canio {

namespace {
using Clock = std::chrono::steady_clock;
}

CyclicSendTask::CyclicSendTask(Bus& bus, const Message& frame, Duration period,
                               std::optional<Duration> duration)
    : m_bus(bus), m_period(period), m_duration(duration), m_frame(frame) {
  // Written as a negated comparison so that a NaN period is refused too, not only zero and
  // negative ones.
  if (!(period.count() > 0.0))
    throw CanOperationError("The period of a periodic send must be positive", EINVAL);
  validate_frame(frame);
  // Started after every check, so a constructor that throws never leaves a thread behind.
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

CyclicSendTask::~CyclicSendTask() { stop(); }

void CyclicSendTask::modify_data(const Message& frame) {
  validate_frame(frame);
  std::lock_guard lock(m_mutex);
  if (frame.arbitration_id != m_frame.arbitration_id ||
      frame.is_extended_id != m_frame.is_extended_id)
    throw CanOperationError("The identifier of a periodic message cannot change", EINVAL);
  m_frame = frame;
}

void CyclicSendTask::stop() {
  std::lock_guard stop_lock(m_stop_mutex);
  // After the first join the jthread is no longer joinable, so later calls return at once; a
  // concurrent caller waits on m_stop_mutex until the join is over.
  if (!m_thread.joinable()) return;
  m_thread.request_stop();  // wakes the wait through the stop token
  m_thread.join();
}

bool CyclicSendTask::running() const {
  std::lock_guard lock(m_mutex);
  return !m_finished;
}

Message CyclicSendTask::frame() const {
  std::lock_guard lock(m_mutex);
  return m_frame;
}

void CyclicSendTask::run(std::stop_token stop) {
  const auto period = std::chrono::duration_cast<Clock::duration>(m_period);
  const auto start = Clock::now();
  const Clock::time_point end =
      m_duration ? start + std::chrono::duration_cast<Clock::duration>(*m_duration)
                 : Clock::time_point::max();
  auto next = start;
  std::optional<Clock::time_point> last_report;

  // The lock is held while the frame is copied and during the wait, and released around the send
  // so that `modify_data` never waits on the adapter.
  std::unique_lock lock(m_mutex);
  while (!stop.stop_requested()) {
    Message frame = m_frame;
    lock.unlock();
    try {
      m_bus.send(frame);
    } catch (...) {
      if (m_bus.is_shut_down()) {  // the bus is stopping this task
        lock.lock();
        break;
      }
      // A full queue or a bus-off adapter usually clears by itself: keep the cycle going, but do
      // not flood standard error at the task's rate.
      const auto now = Clock::now();
      if (!last_report || now - *last_report >= std::chrono::seconds(1)) {
        last_report = now;
        report_to_stderr(std::current_exception(),
                         "periodic send of " + std::to_string(frame.arbitration_id) + " on " + m_bus.channel_info());
      }
    }
    const auto now = Clock::now();
    next += period;
    // Example: period 100 ms and a send that finishes at 350 ms. next becomes 100 ms, which is
    // already past, so (350 − 100) / 100 = 2, plus 1 gives 3, and next = 100 + 300 = 400 ms.
    if (next <= now) next += period * ((now - next) / period + 1);  // skip missed cycles
    lock.lock();
    // Example: duration 1 s and period 300 ms give sends at 0, 300, 600 and 900 ms; next = 1200 ms
    // reaches the end and the loop stops.
    if (next >= end) break;
    // The predicate is always false, so the wait returns only at `next` or on a stop request, and
    // a spurious wake-up waits again.
    m_wake.wait_until(lock, stop, next, [] { return false; });
  }
  m_finished = true;
}

}  // namespace corvel::canio
