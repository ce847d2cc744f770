#pragma once
// J1939: the service of domain `j1939` at "j1939/0" that makes the tool a J1939 node on the active
// CAN bus. It decodes every received frame into a PDU and dispatches it (address claims become
// `j1939;claim`, TP.CM and TP.DT go to the transport session table, DM15 and DM16 for the tool to
// the memory-access client, then every PDU is emitted as `j1939;pdu_rx`); it sends requests for
// parameter groups one at a time, optionally claims its address when a bus connects, and sends
// messages of any length (more than 8 bytes by BAM to all or RTS/CTS to one node).
//
// Settings (attributes of "j1939/0", persisted in its profile section): `address` (39),
// `send_address_claim` (false), `name64` (2097151), `tx_priority` (4), and the nine key
// derivation constants (key_settings.h), which are secret.
//
// States: Idle (no bus; requests and memory accesses still queue) and Connected (`can;connect`
// took the active bus; the job "j1939" runs every 5 ms on the scheduler thread). `can;disconnect`
// returns to Idle. Outstanding requests and accesses expire by time even across a reconnect.
//
// Threads: the job runs on the scheduler thread. Frames of a connected bus are dispatched on that
// bus's reader thread through a receive tap (receive_taps.h), so every step of a request or a
// memory access is answered as its frame arrives; frames queued as `can_rx` before the tap existed
// are dispatched by the `can_rx` listener on the signal thread. One re-entrant lock (m_lock)
// serialises the job and the dispatch: a transport session that completes inside either hands its
// reassembled PDU to the dispatch on the same thread. The operations may be called from any
// thread; the pending queues are thread-safe. A memory access queued while the client is idle
// leaves at once when the lock is free, else with the next job pass.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "engine/service.h"
#include "j1939/memaccess/key_derivation.h"
#include "j1939/name.h"
#include "j1939/pdu.h"
#include "j1939/service/memaccess_client.h"
#include "j1939/service/memory_access.h"
#include "j1939/service/pending_queue.h"
#include "j1939/service/receive_taps.h"
#include "j1939/tp/session_table.h"

namespace corvel {
class Channel;
}
namespace corvel::canio {
struct Message;
}
namespace corvel::can {
class CanBus;
}

namespace corvel::j1939 {

class J1939 final : public Service, private MemoryAccessPort {
public:
  static constexpr const char* domain = "j1939";
  static constexpr const char* default_path = "j1939/0";
  static constexpr const char* job_name = "j1939";
  static constexpr double job_interval = 0.005;

  // Constructs the service and enters it in the engine's context map; not yet in the domain.
  static std::shared_ptr<J1939> create(Engine& engine, const std::string& path = default_path);

  J1939(Engine& engine, std::string path);
  ~J1939() override;

  // ---- sending ----
  // A PDU of up to 8 bytes as one frame; a longer one through the transport protocol (BAM when
  // it goes to all, RTS/CTS otherwise). Dropped silently while no bus is connected.
  void send_pdu(const PDU& pdu) override;
  // A PDU from `pgn` (for PDU1 numbers the low byte is the destination); `sa` defaults to `address`.
  void send_pgn(uint32_t pgn, std::span<const uint8_t> data, std::optional<int> sa = std::nullopt,
                Priority priority = Priority::LOWER);
  // To destination `da` by send_pgn with the number pf × 256 + da.
  void send_pf_to(int pf, std::span<const uint8_t> data, int da = J1939_ADDR_GLOBAL,
                  std::optional<int> sa = std::nullopt, Priority priority = Priority::NORMAL);
  // The address-claimed message for `sa` with `name`, to all.
  void claim_address(int sa, const NAME& name);

  // ---- queued work (any thread; returns at once) ----
  // Throws ValueError for a PGN, address or timeout a request cannot carry.
  void request_pgn(uint32_t pgn, int da = J1939_ADDR_GLOBAL, Priority priority = Priority::LOWER,
                   double timeout = 1.0);
  // Throws ValueError (check_memory_access).
  void memaccess_request(const MemoryAccess& access);

  // ---- receiving ----
  // A received frame (from a tap or `can_rx`): frames this program sent and frames that are not
  // J1939 are dropped.
  void receive_frame(const canio::Message& frame);
  // The receive dispatch of one PDU.
  void dispatch(const PDU& pdu);

  // One pass of the job (the scheduler calls it every 5 ms while a bus is connected).
  void run_job();

  // ---- state ----
  int address() const;
  KeyConstants key_constants() const override;
  bool connected() const;
  JobPtr job() const;
  // The channel memory-read results are published on.
  std::shared_ptr<Channel> ma_read_channel() const { return m_ma_read; }
  // Forgets the stored GUI perspective.
  void reset_perspective();
  // The choice sheet "J1939" (registered by the plug-in at Postboot).
  void register_choice_sheet();

  // ---- hooks ----
  // Registered as the active service of its domain: its commands join its own registry.
  void sub_register(Context& target) override;
  void declare_listeners(Listeners& listeners) override;
  void service_shutdown(const HookArgs&) override;
  std::string type_name() const override { return "J1939"; }

private:
  struct Request {
    uint32_t pgn;
    int da;
    Priority priority;
    double timeout;
  };
  struct Outstanding {
    int da;
    uint32_t pgn;
    double expiry;
  };

  void connect_bus(const std::string& origin);
  void disconnect_bus();
  // Sends the next queued memory access now when the client is idle and the lock is free.
  void start_queued_access();
  // Sends the next queued request when none is outstanding; m_lock held.
  void send_next_request_locked(double t);
  void send_frame(const PDU& pdu);
  void send_tp_locked(const PDU& pdu);
  void session_closed(const Connection& session);
  void dispatch_locked(const PDU& pdu);
  double now() const;

  // MemoryAccessPort
  int tool_address() const override { return address(); }
  void publish_read(std::string_view text) override;
  void write_completed(int device, int space, uint32_t object, const MemoryValue& value) override;

  std::once_flag m_commands;
  JobPtr m_job;  // made at the first connect, under m_bus_lock
  std::shared_ptr<Channel> m_ma_read;
  PendingQueue<Request> m_requests;

  // The bus frames go to; set and cleared by the connect listeners, read by every sender.
  mutable std::mutex m_bus_lock;  // guards m_bus and m_job
  std::shared_ptr<can::CanBus> m_bus;

  // Serialises the job with the receive dispatch; re-entrant because a completed transport session
  // is dispatched on the thread that completed it, with the lock held.
  mutable std::recursive_mutex m_lock;  // guards m_outstanding, m_sessions and m_memaccess's state
  std::optional<Outstanding> m_outstanding;
  SessionTable m_sessions;
  MemoryAccessClient m_memaccess{*this};

  // Last, so it goes first: no tap runs into a half-destroyed service.
  ReceiveTaps m_taps{[this](const canio::Message& frame) { receive_frame(frame); }};
};

}  // namespace corvel::j1939
