#pragma once
// The `udp_multicast` interface: frames as msgpack datagrams (udp_multicast_codec.h) on a UDP
// multicast group, interoperable with the common Python CAN library's interface of that name. The
// channel is the group address: `default_group_ipv6` or `default_group_ipv4` (the default groups of
// that library), or any other multicast address; the port is 43113 and the hop limit 1, so frames
// stay on the local link.
//
// A received frame gets the local receive time (the sender's time stamp is not comparable across
// machines). Our own datagrams come back through multicast loopback and are dropped by their
// source port. Datagrams that do not decode are dropped and counted.
#include <atomic>
#include <string>

#include "canio/bus.h"
#include "canio/interfaces/fd.h"

namespace corvel::canio {

class UdpMulticastBus final : public Bus {
public:
  static constexpr const char* default_group_ipv6 = "ff15:7079:7468:6f6e:6465:6d6f:6d63:6173";
  static constexpr const char* default_group_ipv4 = "239.74.163.2";
  static constexpr uint16_t default_port = 43113;

  // Throws CanInitializationError "Invalid udp_multicast channel '<text>': not a multicast
  // address" before any socket is made, or the system's reason when joining fails.
  explicit UdpMulticastBus(const std::string& group, uint16_t port = default_port, int hop_limit = 1);
  ~UdpMulticastBus() override;

  std::string channel_info() const override;
  std::size_t dropped_datagrams() const { return m_dropped.load(std::memory_order_relaxed); }

protected:
  void send_internal(const Message& frame) override;
  std::optional<Message> recv_internal(Duration timeout) override;
  void shutdown_internal() override;

private:
  const std::string m_group;
  bool m_ipv6 = false;
  detail::UniqueFd m_rx;  // bound to the group's port, member of the group
  detail::UniqueFd m_tx;  // bound to an ephemeral port, which marks our own datagrams
  uint16_t m_tx_port = 0;
  std::string m_destination;  // sockaddr_in or sockaddr_in6 bytes
  detail::Waker m_waker;
  std::atomic<std::size_t> m_dropped{0};
};

// True when `text` is an IPv4 or IPv6 multicast address.
bool is_multicast_address(const std::string& text);

}  // namespace corvel::canio
