#pragma once
// Transmitter: the body of one connection's transmit thread. It takes requests off the loader's
// queue, encodes each into a loader frame and sends the frame as consecutive CAN frames of up to 8
// data bytes (the last holding the rest; no sequence numbers, devices reassemble by the frame's
// delimiters), straight to the bus handle so that send errors are seen here. The CAN frames of one
// request go to the bus as one burst (canio::Bus::send_burst): over socketcand that is one write,
// not a TCP segment and a wake-up of the daemon per frame.
//
// Identifiers: 0x18D60000 + device address × 256 + tool address (priority 6, PDU format 0xD6,
// PDU specific the device, source the tool); the tool address is read for every request.
//
// A full adapter queue (CanOperationError with ENOBUFS) is waited out with 1 ms pauses, at most
// `enobufs_retries` in a row per CAN frame; any other send error, or one more ENOBUFS, ends run()
// with that error. The request being sent is then lost, like the rest of the queue until the next
// connection's thread takes over.
//
// A caller that waits for each answer anyway (the programming thread) may send its request itself
// with send_now() instead of queueing it: that saves a wake-up of the transmit thread per round
// trip. The send lock keeps the CAN frames of one request together whichever thread sends them,
// and a send error there ends the transmitter just as on its own thread: run() ends with it.
//
// One Transmitter per connection: stop() (from any thread) or the stop token ends run() within
// `poll_interval`. Frames and the encoding buffer are reused, so sending allocates nothing once the
// buffers have grown to the largest request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "canio/message.h"
#include "ravuzo/service/transmit_queue.h"

namespace corvel::canio {
class Bus;
}

namespace corvel::ravuzo {

class Transmitter {
public:
  static constexpr int enobufs_retries = 10;
  static constexpr std::chrono::milliseconds enobufs_pause{1};
  static constexpr std::chrono::milliseconds poll_interval{200};

  using ToolAddress = std::function<uint8_t()>;

  Transmitter(std::shared_ptr<canio::Bus> bus, std::shared_ptr<TransmitQueue> queue, ToolAddress tool_address);

  static uint32_t request_id(uint8_t device, uint8_t tool);

  // The thread's loop; returns once stopped, throws the send error that ended it.
  void run(std::stop_token stop = {});
  void stop() { m_running.store(false); }
  bool running() const { return m_running.load(); }

  // Encodes and sends one request (the loop's step); throws the send error.
  void send(const Request& request);
  // Sends one request on the calling thread unless the transmitter has stopped; false when it
  // was not sent. A send error stops the transmitter (run() then ends with it) and is not thrown.
  bool send_now(const Request& request);

private:
  void send_locked(const Request& request);
  void send_frames(std::span<const canio::Message> frames);

  std::shared_ptr<canio::Bus> m_bus;
  std::shared_ptr<TransmitQueue> m_queue;
  ToolAddress m_tool_address;
  std::atomic<bool> m_running{true};
  std::mutex m_send_lock;  // guards the three below: one request on the bus at a time
  std::vector<uint8_t> m_encoded;
  std::vector<canio::Message> m_frames;
  std::exception_ptr m_failure;  // the send error of send_now() that stopped the transmitter
};

}  // namespace corvel::ravuzo
