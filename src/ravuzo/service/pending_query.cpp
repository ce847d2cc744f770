#include "ravuzo/service/pending_query.h"

#include "engine/engine.h"
#include "ravuzo/service/ravuzo_service.h"

namespace corvel::ravuzo {

PendingQuery::PendingQuery(RAVuzoService& service, OnAnswer on_answer, OnTimeout on_timeout)
    : m_service(service), m_on_answer(std::move(on_answer)), m_on_timeout(std::move(on_timeout)) {}

bool PendingQuery::start(const std::string& job_name, double timeout, const std::function<void()>& send) {
  std::weak_ptr<PendingQuery> weak = weak_from_this();
  JobPtr job = std::make_shared<Job>(
      job_name,
      [weak] {
        if (auto self = weak.lock()) self->timed_out();
      },
      timeout, 1, JobThread::Default);
  send();
  // Under a name already scheduled the job is another query's: this one must never unschedule it.
  const bool own = m_service.schedule(job) == job;
  bool answered_meanwhile = false;
  {
    std::lock_guard lock(m_lock);
    if (own) m_job = job;
    answered_meanwhile = m_done;
  }
  // An answer that came before the job was scheduled could not unschedule it.
  if (own && answered_meanwhile) m_service.unschedule(job);
  return own;
}

void PendingQuery::answered(int address, RAVuzoCommand command, const std::vector<uint8_t>& payload) {
  JobPtr job;
  {
    std::lock_guard lock(m_lock);
    if (m_done || !m_on_answer(address, command, payload)) return;
    m_done = true;
    job = std::move(m_job);
  }
  if (job) m_service.unschedule(job);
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
