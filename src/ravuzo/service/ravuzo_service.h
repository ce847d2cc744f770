#pragma once
// RAVuzoService: the service of domain `ravuzo` at "ravuzo/0" that talks to the maker's CAN boot
// loaders. It turns requests (device address, command, payload) into loader frames sent by its
// transmit thread, collects what devices send back per device, decodes it and publishes every
// response as `ravuzo;rx`; on top of that it runs the console commands of the `ravuzo` group and
// the firmware update (programming_sequence.h).
//
// Settings (attributes of "ravuzo/0", read at every use): `tool_address` (39), the source address
// of loader frames and the destination devices answer to; `last_update_path` (""), the firmware
// file last chosen in the loader pane.
//
// Connection: at `can;connect` the service takes the active CAN bus's handle and starts a transmit
// thread for it ("ravuzo-tx"; the previous one is stopped first and waited for up to 0.5 s, so at
// most one runs); at `can;disconnect` it stops the thread, forgets the handle and drops what is
// still queued. Without a handle requests are dropped.
//
// Receive: the service reads the bus's frames through a receive tap of the CAN service, on the
// adapter's reader thread, not as a `can_rx` listener: an acknowledgement then reaches the waiting
// programming thread at once instead of at the next signal delivery pass (at most one a
// millisecond), which would bound a download to about a quarter of a megabyte a second. The
// console queries waiting for an answer are served from there too, before `ravuzo;rx` is queued,
// so an answer cannot slip past a query whose listener would only take effect at the next signal
// pass. The buffers are touched only by that tap. Frames that fail to decode are dropped; the decoder's error
// goes to the unhandled-error report.
//
// Threads: commands on whichever thread runs the console line; `can;connect`/`can;disconnect` on
// the signal thread; receive on the reader thread; the transmit thread; at most one programming
// thread "ravuzo-flash", which sends its own requests (request_now) under the transmitter's send
// lock. request(), request_now() and program() may be called from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "canio/message.h"
#include "engine/service.h"
#include "engine/thread_registry.h"
#include "ravuzo/command.h"
#include "ravuzo/service/awaited.h"
#include "ravuzo/service/response_assembler.h"
#include "ravuzo/service/sequence_times.h"
#include "ravuzo/service/transmit_queue.h"

namespace corvel {
class Channel;
}

namespace corvel::canio {
class Bus;
}

namespace corvel::can {
class CanBus;
}

namespace corvel::ravuzo {

class Transmitter;
class PendingQuery;

class RAVuzoService final : public Service {
public:
  static constexpr const char* default_path = "ravuzo/0";
  static constexpr int64_t default_tool_address = 39;
  static constexpr const char* transmit_thread = "ravuzo-tx";
  static constexpr const char* flash_thread = "ravuzo-flash";

  // The ERASE_FLASH payload: two 32-bit words 0xFFFFFFFF, the whole application area.
  static std::vector<uint8_t> erase_all() { return std::vector<uint8_t>(8, 0xFF); }

  // Constructs the service and enters it in the engine's context map; not yet in the domain.
  static std::shared_ptr<RAVuzoService> create(Engine& engine, const std::string& path = default_path);
  RAVuzoService(Engine& engine, std::string path);
  ~RAVuzoService() override;

  // ---- settings ----
  uint8_t tool_address() const;

  // ---- operations ----
  // Whether a bus handle is held (between can;connect and can;disconnect).
  bool connected() const;
  // Queues a request; dropped silently while no bus is connected.
  void request(int address, RAVuzoCommand command, std::vector<uint8_t> payload = {});
  // Sends a request on the calling thread, straight to the bus, without the hop to the transmit
  // thread: for the programming thread, which waits for every answer anyway. The connection's
  // send lock keeps its CAN frames apart from those of queued requests; dropped silently while no
  // bus is connected or once the connection's transmitter has stopped (a send error stops it).
  void request_now(int address, RAVuzoCommand command, std::vector<uint8_t> payload = {});
  // Starts the programming sequence on the thread "ravuzo-flash" unless one is running; then it
  // does nothing and returns false. Lines go to `channel`. `erase` is accepted and changes nothing:
  // the sequence always erases. A sequence counts as running until just before its last line,
  // so whoever reads that line can start the next update at once.
  bool program(int address, const std::string& path, std::shared_ptr<Channel> channel, bool erase = true);
  bool programming() const;
  // Called by the programming sequence before its last line and when its thread ends.
  void sequence_ending();
  // Waits up to `seconds` for a running programming thread to end; true when none runs.
  bool wait_programming(double seconds);

  // A query command: listens for the answer of `command` from `address`, sends the request and
  // schedules the one-shot job `job_name` that prints the time-out line after `timeout` seconds.
  // The answer's line (texts::query_response) goes to `channel`.
  void query(int address, RAVuzoCommand command, std::vector<uint8_t> payload, const std::string& job_name,
             double timeout, std::shared_ptr<Channel> channel);
  // The scan: READ_BOOT_INFO to every address 0..253 but the tool's, a line and `ravuzo;scan_result`
  // per answer, the count after `scan_timeout`. While a scan runs, another one only says so.
  void scan(std::shared_ptr<Channel> channel);

  // Forgets the stored GUI perspective.
  void reset_perspective();

  // The waits of the programming sequence; tests shorten them.
  SequenceTimes sequence_times() const;
  void set_sequence_times(const SequenceTimes& times);

  // ---- for the programming sequence ----
  // The answer the programming thread waits for, fed by the receive path.
  Awaited<Response>& awaited_response() { return m_awaited; }

  // ---- hooks ----
  void declare_listeners(Listeners& listeners) override;
  void sub_register(Context& target) override;
  // Stops the transmit thread and the programming thread.
  void service_shutdown(const HookArgs&) override;

  // The receive path: one frame from the bus, on the reader thread.
  void receive(const canio::Message& frame);

  std::string type_name() const override { return "RAVuzoService"; }

private:
  friend class PendingQuery;
  void on_connect();
  void on_disconnect();
  void stop_transmitter();
  void attach_tap(const std::shared_ptr<can::CanBus>& can);
  void detach_tap();
  // Hands a decoded response to every console query still waiting (the receive path).
  void offer_to_queries(const Response& response);
  void finish_query(const PendingQuery* query);

  // Requests on their way; shared with the transmit threads, which may outlive a connection.
  const std::shared_ptr<TransmitQueue> m_queue = std::make_shared<TransmitQueue>();

  // Connection state, changed on the signal thread and at shutdown.
  mutable std::mutex m_connection_lock;  // guards the four below
  std::shared_ptr<canio::Bus> m_bus;
  std::shared_ptr<Transmitter> m_transmitter;
  ThreadPtr m_transmit_thread;
  std::weak_ptr<can::CanBus> m_tapped;
  uint64_t m_tap_id = 0;

  // Touched only by the receive tap (one reader thread at a time).
  ResponseAssembler m_assembler;
  Awaited<Response> m_awaited;

  mutable std::mutex m_flash_lock;  // guards m_flash and m_times
  ThreadPtr m_flash;
  std::atomic<bool> m_sequence_running{false};
  SequenceTimes m_times;

  std::mutex m_query_lock;  // guards m_queries
  std::vector<std::shared_ptr<PendingQuery>> m_queries;
  std::weak_ptr<PendingQuery> m_scan;  // the last scan started; guarded by m_query_lock
};

}  // namespace corvel::ravuzo
