#pragma once
// PendingQuery: one console command waiting for devices' answers — a `ravuzo;rx` listener and a
// one-shot time-out job. The listener hands every response to `on_answer`, which returns whether
// the query is answered; the job calls `on_timeout` when it runs first. Whichever ends the query
// stops the listener (and an answer unschedules the job); nothing is called after that. The two
// callbacks never run at the same time.
//
// Job names are unique in the scheduler: a second query of the same kind started while the first
// one's job is still scheduled gets no job of its own and waits until its answer arrives.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/scheduler.h"
#include "engine/signals.h"
#include "ravuzo/command.h"

namespace corvel::ravuzo {

class RAVuzoService;

class PendingQuery : public std::enable_shared_from_this<PendingQuery> {
public:
  using OnAnswer = std::function<bool(int address, RAVuzoCommand command, const std::vector<uint8_t>& payload)>;
  using OnTimeout = std::function<void()>;

  PendingQuery(RAVuzoService& service, OnAnswer on_answer, OnTimeout on_timeout);

  // Listens, then runs `send` (which queues the requests), then schedules the job `job_name`.
  void start(const std::string& job_name, double timeout, const std::function<void()>& send);
  // Stops listening without a word (service shutdown).
  void abandon();

private:
  void answered(int address, RAVuzoCommand command, const std::vector<uint8_t>& payload);
  void timed_out();

  RAVuzoService& m_service;
  OnAnswer m_on_answer;
  OnTimeout m_on_timeout;
  std::mutex m_lock;  // guards m_done and m_listening; held while a callback runs
  bool m_done = false;
  SignalConnection m_listening;
  JobPtr m_job;
};

}  // namespace corvel::ravuzo
