/*
 * Runs the J1939 service: it follows CAN buses through engine signals, sends PDUs as single frames
 * or through the transport-protocol session table, and sends queued PGN requests one at a time.
 * Two locks split the state. m_bus_lock guards the bus and job pointers and is held only for a
 * copy or assignment. m_lock guards sessions, requests and memory access, and is taken by the
 * periodic job, the dispatch and the sending paths. A connect creates the job once and schedules
 * it; a disconnect unschedules it, and a job pass returns at once while no bus is set.
 */
#include "j1939/service/j1939_service.h"

#include <spdlog/spdlog.h>

#include <array>

#include "can/can_bus.h"
#include "can/signals.h"
#include "engine/engine.h"
#include "j1939/errors.h"
#include "j1939/service/j1939_commands.h"
#include "j1939/service/j1939_signals.h"
#include "j1939/service/key_settings.h"
#include "j1939/tp/tp_cm.h"

namespace corvel::j1939 {

// Made shared because connect_bus takes a weak pointer to it for the job; it is also registered
// with the engine as a context.
std::shared_ptr<J1939> J1939::create(Engine& engine, const std::string& path) {
  auto service = std::make_shared<J1939>(engine, path);
  engine.register_as_context(service);
  return service;
}

J1939::J1939(Engine& engine, std::string path)
    : Service(engine, std::move(path)), m_ma_read(engine.channel(ma_read_channel_name)) {
  // These defaults match those given in register_choice_sheet, so changing one means changing the
  // other.
  setting<int64_t>("address", 39);
  setting<bool>("send_address_claim", false);
  setting<int64_t>("name64", static_cast<int64_t>(DEFAULT_NAME.name64()));
  setting<int64_t>("tx_priority", 4);
  declare_key_settings(*this);
  // Every finished or aborted transport session reaches session_closed, which prints aborts and
  // dispatches received messages.
  m_sessions.set_completion_callback([this](const Connection& session) { session_closed(session); });
}

// Nothing of the engine is touched here: it may be half gone. The job holds the service weakly.
J1939::~J1939() = default;

// Called by the plug-in at Postboot; tx_priority is offered as the eight identifier priorities, 0
// to 7.
void J1939::register_choice_sheet() {
  m_engine.register_choices(
      "J1939",
      {choice(this, "tx_priority")
           .integer(4)
           .style(ChoiceStyle::Option)
           .option(std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7},
                   {"0: Highest", "1: Higher", "2: High", "3: Elevated", "4: Normal", "5: Low", "6: Lower",
                    "7: Lowest"})
           .label("Transmit priority")
           .tip("Priority of transmission; 3 most-significant bits of 29-bit CAN ID")
           .page("General")
           .section("Transmission"),
       choice(this, "address")
           .integer(39)
           .label("CA Address")
           .tip("Source address to use for transmitted messages")
           .page("General")
           .section("Transmission"),
       choice(this, "send_address_claim")
           .boolean(false)
           .label("Claim address")
           .tip("Transmit address claim at startup")
           .page("General")
           .section("Address Claiming"),
       // The setting's one default, the NAME with every default field.
       choice(this, "name64")
           .integer(static_cast<int64_t>(DEFAULT_NAME.name64()))
           .label("NAME data")
           .tip("Unique NAME for address claim")
           .page("General")
           .section("Address Claiming")});
}

// ---- state ----

int J1939::address() const { return static_cast<int>(attr<int64_t>("address")); }

KeyConstants J1939::key_constants() const { return key_constants_of(*this); }

// Copied under m_bus_lock, which connect_bus holds while it creates the job.
JobPtr J1939::job() const {
  std::lock_guard lock(m_bus_lock);
  return m_job;
}

// call_once keeps the commands from being registered twice, however often the context is
// registered.
void J1939::sub_register(Context&) {
  std::call_once(m_commands, [this] { register_j1939_commands(*this); });
}

// True while a bus is set; run_job, send_pdu, request_pgn and start_queued_access check it before
// sending.
bool J1939::connected() const {
  std::lock_guard lock(m_bus_lock);
  return m_bus != nullptr;
}

// Engine clock seconds, the unit of request timeouts and expiries and of the times passed to the
// session table.
double J1939::now() const { return m_engine.clock().now(); }

void J1939::reset_perspective() { erase_attr("perspective"); }

// ---- connection ----

void J1939::declare_listeners(Listeners& listeners) {
  // A connect of any bus runs connect_bus with that bus's path.
  listeners.signal(can::can_connect,
                   [this](const std::string& origin, const std::string&, const std::string&, int64_t) {
                     connect_bus(origin);
                   });
  listeners.signal(can::can_disconnect,
                   [this](const std::string& origin, const std::string&, const std::string&) {
                     // Every can_rx of that bus came before this signal: its tap has nothing left.
                     m_taps.detach(origin);
                     // Copied under the lock and compared outside it, because disconnect_bus takes
                     // the same lock.
                     std::shared_ptr<can::CanBus> bus;
                     {
                       std::lock_guard lock(m_bus_lock);
                       bus = m_bus;
                     }
                     // Another bus closing leaves the one the service sends on alone.
                     if (bus && bus->path() == origin) disconnect_bus();
                   });
  // Frames the taps report as taken skip receive_frame; every other frame is dispatched.
  listeners.signal(can::can_rx, [this](const std::string& origin, const canio::Message& frame) {
    if (!m_taps.taken(origin, frame)) receive_frame(frame);
  });
}

void J1939::connect_bus(const std::string& origin) {
  // Whichever bus connected is heard from now on, as every bus's can_rx was; frames go out on the
  // active one.
  for (const auto& service : m_engine.services("can"))
    if (service->path() == origin) m_taps.attach(std::dynamic_pointer_cast<can::CanBus>(service));
  // The send bus is the active can service, which need not be the bus that just connected; with
  // none active, nothing below runs.
  auto bus = std::dynamic_pointer_cast<can::CanBus>(m_engine.active_service("can"));
  if (!bus) return;
  JobPtr job;
  {
    std::lock_guard lock(m_bus_lock);
    m_bus = bus;
    // The job is created once and reused after a disconnect. It holds the service only weakly, so
    // a job left in the scheduler never keeps a destroyed service alive; it just does nothing.
    if (!m_job) {
      std::weak_ptr<Context> weak = weak_from_this();
      m_job = std::make_shared<Job>(
          job_name,
          [weak] {
            if (auto self = weak.lock()) static_cast<J1939&>(*self).run_job();
          },
          job_interval, std::nullopt, JobThread::Default);
    }
    job = m_job;
  }
  // The claim goes out before the job is scheduled, on each connect while the setting is on.
  if (attr<bool>("send_address_claim"))
    claim_address(address(), NAME::from_name64(static_cast<uint64_t>(attr<int64_t>("name64"))));
  // Checking the name keeps a second connect from scheduling the same job again.
  if (!m_engine.scheduler().has_name(job_name)) m_engine.schedule(job);
  // What was queued while no bus was connected need not wait for the first pass.
  start_queued_access();
}

// The bus is dropped first, so the next job pass returns at connected(), and a pass still running
// sends nothing because send_frame finds no bus. The job object is kept for the next connect.
void J1939::disconnect_bus() {
  JobPtr job;
  {
    std::lock_guard lock(m_bus_lock);
    m_bus.reset();
    job = m_job;
  }
  if (job) m_engine.unschedule(job);
}

// Taps are detached before the bus is dropped.
void J1939::service_shutdown(const HookArgs&) {
  m_taps.detach_all();
  disconnect_bus();
}

// ---- sending ----

void J1939::send_frame(const PDU& pdu) {
  // The pointer is copied under m_bus_lock and used outside it, so a send never holds the lock,
  // and the copy keeps the bus alive through a concurrent disconnect.
  std::shared_ptr<can::CanBus> bus;
  {
    std::lock_guard lock(m_bus_lock);
    bus = m_bus;
  }
  // With no bus the frame is dropped silently; to_can_frame throws ValueError for a PDU marked as
  // transport.
  if (bus) bus->send(pdu.to_can_frame());
}

void J1939::send_pdu(const PDU& pdu) {
  if (!connected()) return;
  // Up to 8 bytes fit in one frame. A short PDU marked as TP is rebuilt without the flag, since
  // to_can_frame refuses TP PDUs; being built from pf and ps, it gets the canonical PGN.
  if (pdu.data().size() <= 8) {
    send_frame(pdu.is_tp() ? PDU(PDU::Fields{.data = pdu.data(),
                                             .sa = pdu.sa(),
                                             .edp = pdu.edp() != 0,
                                             .dp = pdu.dp() != 0,
                                             .pf = pdu.pf(),
                                             .ps = pdu.ps(),
                                             .priority = pdu.priority(),
                                             .is_rx = pdu.is_rx(),
                                             .timestamp = pdu.timestamp()})
                           : pdu);
    return;
  }
  // Longer data goes through the session table under m_lock.
  std::lock_guard lock(m_lock);
  send_tp_locked(pdu);
}

void J1939::send_tp_locked(const PDU& pdu) {
  // PDU1 messages go to the address in ps, and PDU2 messages are broadcast. The PGN is recomputed
  // so a destination is never part of it: pf 0xEF with ps 0x27 gives 0xEF00.
  const int destination = pdu.is_pdu1() ? pdu.ps() : J1939_ADDR_GLOBAL;
  const uint32_t pgn = compute_pgn(pdu.edp() != 0, pdu.dp() != 0, pdu.pf(), pdu.ps());
  try {
    // send_tp_message returns one PDU, which is sent at once; the frames returned by
    // handle_sessions go out from run_job.
    send_frame(m_sessions.send_tp_message(pdu.sa(), destination, pgn, pdu.data(), now()));
  } catch (const J1939Error& e) {
    // A message to a node that is still receiving the previous one, or one no TP.CM can carry.
    m_engine.log().warn("J1939 message of PGN {} to {} not sent: {}", pgn, destination, e.what());
  }
}

// The PGN is passed whole, so for a PDU1 PGN its low byte becomes the destination; more than 8
// bytes marks the PDU as transport.
void J1939::send_pgn(uint32_t pgn, std::span<const uint8_t> data, std::optional<int> sa, Priority priority) {
  send_pdu(PDU({.data = data,
                .sa = sa.value_or(address()),
                .pgn = pgn,
                .priority = priority,
                .is_rx = false,
                .is_tp = data.size() > 8}));
}

// Builds the PGN from pf and da: pf 0xEA with da 0x27 gives 0xEA27. For pf 240 or above, da lands
// in ps as a group extension.
void J1939::send_pf_to(int pf, std::span<const uint8_t> data, int da, std::optional<int> sa, Priority priority) {
  if (pf < 0 || pf > 255) throw ValueError("PF must be 0-255");
  if (da < 0 || da > 255) throw ValueError("PS must be 0-255");
  send_pgn(static_cast<uint32_t>(pf) * 256 + static_cast<uint32_t>(da), data, sa, priority);
}

void J1939::claim_address(int sa, const NAME& name) {
  // Broadcast to the global address with PF 238; send_pdu drops it while no bus is connected.
  const auto bytes = name.to_bytes();
  send_pdu(PDU({.data = bytes,
                .sa = sa,
                .pf = J1939_PF_ADDRESS_CLAIMED,
                .ps = J1939_ADDR_GLOBAL,
                .priority = Priority::LOWER,
                .is_rx = false}));
}

// ---- queued work ----

void J1939::request_pgn(uint32_t pgn, int da, Priority priority, double timeout) {
  // Checked before queuing, so the queue holds only sendable requests; the negated test on the
  // timeout also refuses NaN.
  if (pgn > 0x3FFFF) throw ValueError("PGN must be 0-262143");
  if (da < 0 || da > 255) throw ValueError("SA must be 0-255");
  if (static_cast<unsigned>(priority) > 7) throw ValueError("Priority must be 0-7");
  if (!(timeout > 0.0)) throw ValueError("timeout must be more than 0 seconds");
  // Queued even while disconnected; the job sends it once a bus connects and a pass runs.
  m_requests.push(Request{pgn, da, priority, timeout});
  if (!connected()) return;
  // Never waits, for the same reason as start_queued_access: when the lock is taken the request
  // goes with the job's next pass.
  std::unique_lock lock(m_lock, std::try_to_lock);
  // Even with the lock taken, it goes out only when no other request is outstanding.
  if (lock) send_next_request_locked(now());
}

void J1939::memaccess_request(const MemoryAccess& access) {
  m_memaccess.request(access);
  start_queued_access();
}

void J1939::start_queued_access() {
  if (!connected()) return;
  // Never waits: a caller may hold locks the dispatch needs (a channel watcher, a command). When
  // the job or the dispatch holds the lock, the access goes with the job's next pass, or at once
  // from the dispatch when it closes the outstanding one.
  std::unique_lock lock(m_lock, std::try_to_lock);
  if (!lock) return;
  m_memaccess.dispatch_locked(now());
}

// ---- the job ----

void J1939::run_job() {
  if (!connected()) return;  // requests wait for a bus rather than going out into nothing
  // Each pass runs in this order: session frames, then the outstanding request's expiry, then the
  // next request, then memory-access expiry and dispatch. Expiring first lets a timed-out request
  // make room in the same pass.
  std::lock_guard lock(m_lock);
  const double t = now();
  for (const auto& pdu : m_sessions.handle_sessions(t)) send_frame(pdu);
  // A request to all nodes ends only here, when its timeout passes, because dispatch_locked clears
  // only requests to one node.
  if (m_outstanding && t >= m_outstanding->expiry) m_outstanding.reset();
  send_next_request_locked(t);
  m_memaccess.expire_locked(t);
  m_memaccess.dispatch_locked(t);
}

void J1939::send_next_request_locked(double t) {
  // Only one request is outstanding at a time; others wait in m_requests.
  if (m_outstanding) return;
  auto request = m_requests.pop();
  if (!request) return;
  // The requested PGN goes little-endian in 3 bytes: 0xFEDA gives {0xDA, 0xFE, 0x00}.
  const std::array<uint8_t, 3> pgn_bytes = {static_cast<uint8_t>(request->pgn), static_cast<uint8_t>(request->pgn >> 8),
                                            static_cast<uint8_t>(request->pgn >> 16)};
  send_frame(PDU({.data = pgn_bytes,
                  .sa = address(),
                  .pf = J1939_PF_REQUEST,
                  .ps = request->da,
                  .priority = request->priority,
                  .is_rx = false}));
  // Set even when send_frame found no bus, so the request still holds the queue until its timeout.
  m_outstanding = Outstanding{request->da, request->pgn, t + request->timeout};
}

// ---- memory-access results ----

void J1939::publish_read(std::string_view text) { m_ma_read->send(text, Indent::None, Colour::Stripped); }

// A uint32_t value is emitted as a 64-bit integer; otherwise the byte vector's hex text is
// emitted.
void J1939::write_completed(int device, int space, uint32_t object, const MemoryValue& value) {
  Value written = std::holds_alternative<uint32_t>(value)
                      ? Value(static_cast<int64_t>(std::get<uint32_t>(value)))
                      : Value(hex_text(std::get<std::vector<uint8_t>>(value)));
  emit(j1939_ma_write_complete, device, space, object, std::move(written));
}

}  // namespace corvel::j1939
