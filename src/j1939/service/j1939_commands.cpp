#include "j1939/service/j1939_commands.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "j1939/service/console_args.h"
#include "j1939/service/console_format.h"
#include "j1939/service/j1939_service.h"
#include "j1939/service/j1939_signals.h"
#include "j1939/service/pipes.h"

namespace corvel::j1939 {

namespace {

// How long `request` waits for the answer before it says so; the service itself keeps the queue
// blocked for the request's own timeout (1 s).
constexpr double answer_wait = 0.5;
constexpr double request_timeout = 1.0;

// One `request` waiting for its answer: the first PDU of the PGN from the node (any node for a
// request to all) or the timeout, whichever comes first, ends it.
class AwaitedAnswer : public std::enable_shared_from_this<AwaitedAnswer> {
public:
  AwaitedAnswer(Engine& engine, ChannelPtr out, int da, uint32_t pgn)
      : m_engine(engine), m_out(std::move(out)), m_da(da), m_pgn(pgn) {}

  void start() {
    auto self = shared_from_this();
    std::lock_guard lock(m_lock);
    m_listening = m_engine.listen(j1939_pdu_rx, this,
                                  [self](const std::string&, const PDU& pdu) { self->answered(pdu); });
    auto job = std::make_shared<Job>(fmt::format("j1939-pgn-req-timeout-{}-{}", m_da, m_pgn),
                                     [self] { self->timed_out(); }, answer_wait, 1);
    // A request of the same PGN from the same node still waiting keeps the name (the scheduler
    // says "Duplicate job"); this one then waits for its answer alone.
    if (m_engine.schedule(job) == job) m_timeout = std::move(job);
  }

private:
  void answered(const PDU& pdu) {
    if (pdu.pgn() != m_pgn || (m_da != J1939_ADDR_GLOBAL && pdu.sa() != m_da)) return;
    JobPtr timeout;
    {
      std::lock_guard lock(m_lock);
      if (m_done) return;
      m_done = true;
      m_listening.disconnect();
      timeout = std::move(m_timeout);
    }
    if (timeout) m_engine.unschedule(timeout);
    m_out->send(pgn_answer_text(pdu.data()));
  }

  void timed_out() {
    {
      std::lock_guard lock(m_lock);
      if (m_done) return;
      m_done = true;
      m_listening.disconnect();
      m_timeout.reset();
    }
    m_out->send(fmt::format("[red]Timeout waiting for PGN {} from {}", m_pgn, m_da));
  }

  Engine& m_engine;
  const ChannelPtr m_out;
  const int m_da;
  const uint32_t m_pgn;
  std::mutex m_lock;  // guards the three below: the answer and the timeout may race
  bool m_done = false;
  SignalConnection m_listening;
  JobPtr m_timeout;
};

std::shared_ptr<J1939> active_service(Engine& engine) {
  return std::dynamic_pointer_cast<J1939>(engine.active_service(J1939::domain));
}

}  // namespace

void register_j1939_commands(J1939& service) {
  Engine& engine = service.engine();
  auto tr = [&engine](const char* text) { return engine.translate(text); };

  // The handlers find the service through the engine: a record in the service's own registry that
  // held the service would keep it alive for ever.
  service.console_command("j1939")
      .help(tr("J1939 commands and modifiers"))
      .output(j1939_pipe)
      .handler([&engine](CommandCall&) -> CommandResult { return j1939_pipe(active_service(engine)); });

  service.console_command("request")
      .input(j1939_pipe)
      .help(tr("test"))
      .argument("da", sa_arg())
      .default_value(J1939_ADDR_GLOBAL)
      .argument("pgn", pgn_arg())
      .option("priority", 'p', pri_arg())
      .default_value(J1939_DEFAULT_PRIORITY)
      .all_arguments_required()
      .handler([&engine](CommandCall& call) {
        auto j1939 = call.input(j1939_pipe);
        if (!j1939) return;
        const int da = static_cast<int>(call.get<int64_t>("da"));
        const auto pgn = static_cast<uint32_t>(call.get<int64_t>("pgn"));
        const auto priority = static_cast<Priority>(call.get<int64_t>("priority"));
        std::make_shared<AwaitedAnswer>(engine, call.channel->shared_from_this(), da, pgn)->start();
        j1939->request_pgn(pgn, da, priority, request_timeout);
      });
}

}  // namespace corvel::j1939
