#pragma once
// PendingQuery: one console command waiting for devices' answers and a one-shot time-out job. The
// service's receive path hands every decoded response to answered() (on the adapter's reader
// thread, before `ravuzo;rx` is queued), which passes it to `on_answer`; that returns whether the
// query is answered. The job calls `on_timeout` when it runs first. Whichever ends the query ends
// it for good (an answer unschedules the job); nothing is called after that. The two callbacks
// never run at the same time.
//
// Why not a `ravuzo;rx` listener: a listener added while a signal pass runs takes effect only at
// the next pass, and an answer that comes back within the same pass would be missed. The query
// is in the service's list before its request is queued, so no answer can overtake it.
//
// Job names are unique in the scheduler: a second query of the same kind started while the first
// one's job is still scheduled gets no job of its own and waits until its answer arrives.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/scheduler.h"
#include "ravuzo/command.h"

namespace corvel::ravuzo {

class RAVuzoService;

class PendingQuery : public std::enable_shared_from_this<PendingQuery> {
public:
  using OnAnswer = std::function<bool(int address, RAVuzoCommand command, const std::vector<uint8_t>& payload)>;
  using OnTimeout = std::function<void()>;

  PendingQuery(RAVuzoService& service, OnAnswer on_answer, OnTimeout on_timeout);

  // Runs `send` (which queues the requests), then schedules the job `job_name`. The service has
  // the query in its list already. False when another query's job holds the name: this query then
  // has no time-out of its own and never touches that job.
  bool start(const std::string& job_name, double timeout, const std::function<void()>& send);
  // Ends the query without a word (service shutdown).
  void abandon();
  // One decoded response (the receive path, any thread).
  void answered(int address, RAVuzoCommand command, const std::vector<uint8_t>& payload);

private:
  void timed_out();

  RAVuzoService& m_service;
  OnAnswer m_on_answer;
  OnTimeout m_on_timeout;
  std::mutex m_lock;  // guards m_done and m_job; held while a callback runs
  // The time-out job, only while it is this query's own and scheduled.
  bool m_done = false;
  JobPtr m_job;
};

}  // namespace corvel::ravuzo
