#include "ravuzo/service/pending_query.h"

#include "engine/engine.h"
#include "ravuzo/service/ravuzo_service.h"

namespace corvel::ravuzo {

PendingQuery::PendingQuery(RAVuzoService& service, OnAnswer on_answer, OnTimeout on_timeout)
    : m_service(service), m_on_answer(std::move(on_answer)), m_on_timeout(std::move(on_timeout)) {}

void PendingQuery::start(const std::string& job_name, double timeout, const std::function<void()>& send) {
  std::weak_ptr<PendingQuery> weak = weak_from_this();
  {
    std::lock_guard lock(m_lock);
    m_job = std::make_shared<Job>(
        job_name,
        [weak] {
          if (auto self = weak.lock()) self->timed_out();
        },
        timeout, 1, JobThread::Default);
  }
  send();
  m_service.schedule(m_job);
}

void PendingQuery::answered(int address, RAVuzoCommand command, const std::vector<uint8_t>& payload) {
  {
    std::lock_guard lock(m_lock);
    if (m_done || !m_on_answer(address, command, payload)) return;
    m_done = true;
  }
  m_service.unschedule(m_job);
  m_service.finish_query(this);
}

void PendingQuery::timed_out() {
  {
    std::lock_guard lock(m_lock);
    if (m_done) return;
    m_done = true;
    m_on_timeout();
  }
  m_service.finish_query(this);
}

void PendingQuery::abandon() {
  std::lock_guard lock(m_lock);
  m_done = true;
}

}  // namespace corvel::ravuzo
