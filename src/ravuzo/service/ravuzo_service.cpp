/*
 * Implements the loader service. Requests go either into a shared queue drained by a
 * per-connection transmitter thread or, through request_now, straight to the bus. Every bus frame
 * passes through a receive tap into the response assembler. A completed response is offered first
 * to the programming thread's awaited slot, then to pending console queries, and is then emitted
 * as a signal. Connection state, pending queries and the flash thread each have their own mutex;
 * methods copy what they need under the lock and stop threads, send or remove taps after releasing
 * it.
 */
#include "ravuzo/service/ravuzo_service.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "can/can_bus.h"
#include "can/signals.h"
#include "engine/engine.h"
#include "ravuzo/service/pending_query.h"
#include "ravuzo/service/programming_sequence.h"
#include "ravuzo/service/ravuzo_commands.h"
#include "ravuzo/service/signals.h"
#include "ravuzo/service/texts.h"
#include "ravuzo/service/transmitter.h"

namespace corvel::ravuzo {

namespace {
// How long a stopping transmit or programming thread is waited for.
constexpr double transmit_stop_wait = 0.5;
}  // namespace

std::shared_ptr<RAVuzoService> RAVuzoService::create(Engine& engine, const std::string& path) {
  auto service = std::make_shared<RAVuzoService>(engine, path);
  engine.register_as_context(service);
  return service;
}

RAVuzoService::RAVuzoService(Engine& engine, std::string path) : Service(engine, std::move(path)) {
  setting<int64_t>("tool_address", default_tool_address);
  setting<std::string>("last_update_path", "");
}

RAVuzoService::~RAVuzoService() {
  // The engine may be half gone: end the threads without signals or jobs.
  std::shared_ptr<Transmitter> transmitter;
  ThreadPtr thread;
  {
    std::lock_guard lock(m_connection_lock);
    transmitter = std::move(m_transmitter);
    thread = std::move(m_transmit_thread);
  }
  if (transmitter) transmitter->stop();
  if (thread) thread->wait_for(transmit_stop_wait);
  detach_tap();
}

uint8_t RAVuzoService::tool_address() const {
  // Out-of-range settings are clamped, not wrapped: 300 gives 255 and -5 gives 0.
  return static_cast<uint8_t>(std::clamp<int64_t>(attr<int64_t>("tool_address"), 0, 255));
}

// ---- requests ----

bool RAVuzoService::connected() const {
  std::lock_guard lock(m_connection_lock);
  return m_bus != nullptr;
}

void RAVuzoService::request(int address, RAVuzoCommand command, std::vector<uint8_t> payload) {
  {
    std::lock_guard lock(m_connection_lock);
    // Without a bus the request is dropped before it reaches the queue; otherwise the transmit
    // thread picks it up from the shared queue.
    if (!m_bus) return;
  }
  m_queue->push(Request{static_cast<uint8_t>(address), command, std::move(payload)});
}

void RAVuzoService::request_now(int address, RAVuzoCommand command, std::vector<uint8_t> payload) {
  std::shared_ptr<Transmitter> transmitter;
  {
    std::lock_guard lock(m_connection_lock);
    if (!m_bus) return;
    // The local copy keeps the transmitter alive through send_now even if stop_transmitter moves
    // it out of the member meanwhile.
    transmitter = m_transmitter;
  }
  if (transmitter) transmitter->send_now(Request{static_cast<uint8_t>(address), command, std::move(payload)});
}

// ---- connection ----

void RAVuzoService::declare_listeners(Listeners& listeners) {
  listeners.signal(can::can_connect,
                   [this](const std::string&, const std::string&, const std::string&, int64_t) { on_connect(); });
  listeners.signal(can::can_disconnect,
                   [this](const std::string&, const std::string&, const std::string&) { on_disconnect(); });
}

void RAVuzoService::on_connect() {
  // With no CAN service, or one without a bus handle, the service ends up disconnected, but the
  // old transmitter and tap are still removed first.
  auto can = std::dynamic_pointer_cast<can::CanBus>(m_engine.active_service("can"));
  auto bus = can ? can->bus() : nullptr;
  stop_transmitter();
  attach_tap(bus ? can : nullptr);
  std::lock_guard lock(m_connection_lock);
  m_bus = bus;
  if (!bus) return;
  std::weak_ptr<Context> self = weak_from_this();
  // The tool-address callback holds only a weak pointer, so a transmitter that outlives the
  // service falls back to 39 instead of keeping the service alive.
  auto transmitter = std::make_shared<Transmitter>(bus, m_queue, [self]() -> uint8_t {
    auto service = std::static_pointer_cast<RAVuzoService>(self.lock());
    return service ? service->tool_address() : static_cast<uint8_t>(default_tool_address);
  });
  m_transmitter = transmitter;
  m_transmit_thread =
      m_engine.threaded([transmitter](std::stop_token stop) { transmitter->run(stop); }, transmit_thread);
}

void RAVuzoService::on_disconnect() {
  stop_transmitter();
  detach_tap();
  {
    std::lock_guard lock(m_connection_lock);
    m_bus.reset();
  }
  // What was queued for that connection does not go out on the next one.
  m_queue->clear();
}

void RAVuzoService::stop_transmitter() {
  std::shared_ptr<Transmitter> transmitter;
  ThreadPtr thread;
  {
    std::lock_guard lock(m_connection_lock);
    transmitter = std::move(m_transmitter);
    thread = std::move(m_transmit_thread);
  }
  if (transmitter) transmitter->stop();
  // wait_for is false when the thread is still running after 0.5 s; the service only logs this and
  // carries on.
  if (thread && !thread->wait_for(transmit_stop_wait))
    m_engine.log().warn("The loader's transmit thread did not stop within {} s", transmit_stop_wait);
}

void RAVuzoService::attach_tap(const std::shared_ptr<can::CanBus>& can) {
  {
    std::lock_guard lock(m_connection_lock);
    // A reconnect to the same CanBus keeps its existing tap instead of adding a second one.
    if (can && m_tapped.lock() == can) return;
  }
  detach_tap();
  if (!can) return;
  std::weak_ptr<Context> self = weak_from_this();
  // The tap holds only a weak pointer to the service; frames arriving after the service is gone
  // are ignored.
  const uint64_t id = can->add_receive_tap([self](const canio::Message& frame) {
    if (auto service = std::static_pointer_cast<RAVuzoService>(self.lock())) service->receive(frame);
  });
  std::lock_guard lock(m_connection_lock);
  m_tapped = can;
  m_tap_id = id;
}

void RAVuzoService::detach_tap() {
  std::shared_ptr<can::CanBus> can;
  uint64_t id = 0;
  {
    std::lock_guard lock(m_connection_lock);
    can = m_tapped.lock();
    id = m_tap_id;
    m_tapped.reset();
    m_tap_id = 0;
  }
  if (can && id) can->remove_receive_tap(id);
}

// ---- receive ----

void RAVuzoService::receive(const canio::Message& frame) {
  // Every frame of the bus comes here: the PDU format tells loader frames apart before the
  // setting is read.
  if (!frame.is_rx || !frame.is_extended_id || (frame.arbitration_id >> 16 & 0xFF) != 0xD6) return;
  // The filter above needs bits 16 to 23 of the id to equal 0xD6; for example, 0x18D62700 shifted
  // right by 16 is 0x18D6, and masked gives 0xD6. The assembler returns a response only once one
  // is complete, and the tool address is read for each frame, so a changed setting applies at
  // once.
  auto response = m_assembler.add(frame, tool_address());
  if (!response) return;
  // The programming thread is woken before the console queries are served and before the signal is
  // queued.
  m_awaited.offer(*response);
  offer_to_queries(*response);
  emit(ravuzo_rx, static_cast<int64_t>(response->address), response->command, std::move(response->payload));
}

// ---- commands ----

void RAVuzoService::sub_register(Context& target) { register_ravuzo_commands(target); }

void RAVuzoService::query(int address, RAVuzoCommand command, std::vector<uint8_t> payload,
                          const std::string& job_name, double timeout, std::shared_ptr<Channel> channel) {
  // The matcher accepts only the requested command from the requested address. Returning true lets
  // the query take itself off the list; the second callback prints the time-out line.
  auto pending = std::make_shared<PendingQuery>(
      *this,
      [address, command, channel](int from, RAVuzoCommand answer, const std::vector<uint8_t>& data) {
        if (from != address || answer != command) return false;
        channel->send(texts::query_response(command, address, data));
        return true;
      },
      [channel] { channel->send(texts::timeout); });
  {
    std::lock_guard lock(m_query_lock);
    // The query is listed before the request goes out, so an answer that arrives immediately is
    // still matched.
    m_queries.push_back(pending);
  }
  pending->start(job_name, timeout, [&] { request(address, command, std::move(payload)); });
}

void RAVuzoService::scan(std::shared_ptr<Channel> channel) {
  // Shared by the matcher, which records each answering address, and the time-out callback, which
  // prints the count.
  auto detected = std::make_shared<std::vector<int>>();
  auto pending = std::make_shared<PendingQuery>(
      *this,
      [this, detected, channel](int from, RAVuzoCommand answer, const std::vector<uint8_t>& data) {
        // Boot-information answers shorter than two bytes are skipped; the first two bytes are
        // reported as the protocol version.
        if (answer != RAVuzoCommand::READ_BOOT_INFO || data.size() < 2) return false;
        detected->push_back(from);
        emit(ravuzo_scan_result, static_cast<int64_t>(from), ProtocolVersion{data[0], data[1]});
        channel->send(texts::found_address(from, data[0], data[1]));
        return false;  // every device may answer until the time-out
      },
      [detected, channel] {
        channel->send(detected->empty() ? std::string(texts::no_devices) : texts::detected(detected->size()));
      });
  bool running = false;
  {
    std::lock_guard lock(m_query_lock);
    // One scan at a time: a second one would find the first one's job under the name, have no
    // time-out of its own and so listen for ever, reporting every later boot-information answer.
    auto current = m_scan.lock();
    // A scan counts as running only while its query is still in m_queries; an expired weak pointer
    // or a removed query lets a new scan start.
    running = current && std::find(m_queries.begin(), m_queries.end(), current) != m_queries.end();
    if (!running) {
      m_queries.push_back(pending);
      m_scan = pending;
    }
  }
  if (running) {
    if (channel) channel->send(m_engine.translate(texts::scan_running));
    return;
  }
  pending->start("ravuzo-scan-timeout", scan_timeout, [this] {
    // With the default tool address 39 this sends 253 requests; a tool address of 254 or 255 lies
    // outside the loop, so 254 requests go out.
    const int own = tool_address();
    for (int address = 0; address <= 253; ++address)
      if (address != own) request(address, RAVuzoCommand::READ_BOOT_INFO);
  });
}

void RAVuzoService::offer_to_queries(const Response& response) {
  std::vector<std::shared_ptr<PendingQuery>> queries;
  {
    std::lock_guard lock(m_query_lock);
    queries = m_queries;
  }
  // Outside the lock: an answered query takes itself off the list.
  for (const auto& query : queries)
    query->answered(response.address, response.command, response.payload);
}

void RAVuzoService::finish_query(const PendingQuery* query) {
  // Declared before the lock, so it is destroyed after the lock is released and the query's
  // destructor runs outside m_query_lock.
  std::shared_ptr<PendingQuery> last;  // released outside the lock
  std::lock_guard lock(m_query_lock);
  auto it = std::find_if(m_queries.begin(), m_queries.end(), [query](const auto& q) { return q.get() == query; });
  if (it == m_queries.end()) return;
  last = std::move(*it);
  m_queries.erase(it);
}

// ---- programming ----

bool RAVuzoService::program(int address, const std::string& path, std::shared_ptr<Channel> channel, bool erase) {
  std::lock_guard lock(m_flash_lock);
  // exchange returns the previous value of the flag, so a call made while a sequence runs returns
  // false without touching m_flash.
  if (m_sequence_running.exchange(true)) return false;
  auto sequence = std::make_shared<ProgrammingSequence>(
      std::static_pointer_cast<RAVuzoService>(shared_from_this()), address, path, std::move(channel), m_times);
  m_flash = m_engine.threaded([sequence](std::stop_token stop) { sequence->run(stop); }, flash_thread);
  return true;
}

bool RAVuzoService::programming() const { return m_sequence_running.load(); }

void RAVuzoService::sequence_ending() { m_sequence_running.store(false); }

bool RAVuzoService::wait_programming(double seconds) {
  ThreadPtr flash;
  {
    std::lock_guard lock(m_flash_lock);
    flash = m_flash;
  }
  return !flash || flash->wait_for(seconds);
}

SequenceTimes RAVuzoService::sequence_times() const {
  std::lock_guard lock(m_flash_lock);
  return m_times;
}

void RAVuzoService::set_sequence_times(const SequenceTimes& times) {
  std::lock_guard lock(m_flash_lock);
  m_times = times;
}

// ---- shutdown ----

void RAVuzoService::service_shutdown(const HookArgs&) {
  ThreadPtr flash;
  {
    std::lock_guard lock(m_flash_lock);
    flash = m_flash;
  }
  if (flash) {
    // The programming thread is asked to stop first and given 0.5 s; the result of the wait is not
    // checked, so shutdown goes on either way.
    flash->request_stop();
    flash->wait_for(transmit_stop_wait);
  }
  stop_transmitter();
  detach_tap();
  std::vector<std::shared_ptr<PendingQuery>> queries;
  {
    std::lock_guard lock(m_query_lock);
    // The queries are swapped out under the lock and abandoned outside it, which leaves m_queries
    // empty.
    queries.swap(m_queries);
  }
  for (const auto& query : queries) query->abandon();
}

void RAVuzoService::reset_perspective() { erase_attr("perspective"); }

}  // namespace corvel::ravuzo
