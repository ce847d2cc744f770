#pragma once
// The `virtual` interface: buses inside this process joined by channel name. A frame sent on one
// bus reaches every other bus of the same channel (not the sender, unless it asked for its own
// frames), stamped with the send time and marked received. All receivers of a channel see the
// frames in the same order, as on a real bus.
//
// Fast path: a send takes its channel's lock once and appends to each receiver's lock-free queue
// (virtual_queue.h); a receiver takes no lock while frames are waiting and spins briefly before it
// sleeps, so a busy channel costs no wake-up per frame.
//
// Channels live in one process-wide table: buses opened by name from unrelated places (a service,
// a simulator, a test) have to meet without being handed a common object.
#include <memory>
#include <string>
#include <vector>

#include "canio/bus.h"

namespace corvel::canio {

namespace detail {
class VirtualQueue;
struct VirtualChannel;
}  // namespace detail

class VirtualBus final : public Bus {
public:
  // Frames a receiver may have waiting; beyond that a slow receiver loses frames (counted), the way
  // a socket's receive buffer overflows, instead of growing without bound or stalling senders.
  static constexpr std::size_t default_queue_limit = std::size_t{1} << 20;

  explicit VirtualBus(std::string channel, bool receive_own_messages = false,
                      std::size_t queue_limit = default_queue_limit);
  ~VirtualBus() override;

  std::string channel_info() const override;
  // "Receive queue overflow: <n> frames dropped" once frames were dropped, nothing before.
  std::optional<std::string> status_text() const override;
  std::size_t dropped_frames() const;

  // Channels with at least one open bus, sorted.
  static std::vector<std::string> channels_in_use();

protected:
  void send_internal(const Message& frame) override;
  std::optional<Message> recv_internal(Duration timeout) override;
  void shutdown_internal() override;

private:
  const std::string m_channel_name;
  const bool m_receive_own;
  std::shared_ptr<detail::VirtualQueue> m_queue;
  std::shared_ptr<detail::VirtualChannel> m_channel;
};

}  // namespace corvel::canio
