#include "j1939/service/read_waiters.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "j1939/service/console_format.h"

namespace corvel::j1939 {

void ReadWaiters::add(int device, int space, uint32_t object, ChannelPtr out) {
  auto waiter = std::make_shared<Waiter>(Waiter{device, space, object, out, nullptr});
  std::weak_ptr<Waiter> weak = waiter;
  auto job = std::make_shared<Job>(
      fmt::format("j1939-ma-read-timeout-{}-{}-{}", device, space, object),
      [this, weak, out] {
        // Run and gone: the name may go to the next read of the object, whose notice this read's
        // late value must not unschedule.
        if (auto w = weak.lock()) {
          std::lock_guard lock(m_lock);
          w->notice.reset();
        }
        out->send("[red]Timeout waiting for response");
      },
      timeout_notice, 1);
  {
    std::lock_guard lock(m_lock);
    m_waiters.push_back(waiter);
  }
  // A second read of the same object finds the first one's notice under the name ("Duplicate
  // job") and waits without a notice of its own.
  if (m_engine.schedule(job) == job) {
    std::lock_guard lock(m_lock);
    waiter->notice = std::move(job);
  }
}

void ReadWaiters::result(std::string_view text) {
  const auto result = parse_read_result(text);
  if (!result) return;
  std::shared_ptr<Waiter> found;
  {
    std::lock_guard lock(m_lock);
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
      const Waiter& w = **it;
      if (w.device == result->device && w.space == result->space && w.object == result->object) {
        found = *it;
        m_waiters.erase(it);
        break;
      }
    }
  }
  if (!found) return;
  JobPtr notice;
  {
    std::lock_guard lock(m_lock);
    notice = std::move(found->notice);
  }
  if (notice) m_engine.unschedule(notice);
  found->out->send(read_value_text(result->data));
}

std::size_t ReadWaiters::waiting() const {
  std::lock_guard lock(m_lock);
  return m_waiters.size();
}

}  // namespace corvel::j1939
