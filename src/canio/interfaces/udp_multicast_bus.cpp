/*
 * Carries CAN frames as UDP datagrams to and from one IPv4 or IPv6 multicast group. The
 * constructor validates the group, binds a non-blocking receive socket to the port and joins the
 * group, then binds a separate blocking send socket to a kernel-chosen port whose number it
 * records. send_internal encodes a frame with udp_multicast::encode_datagram and sends it to the
 * stored group address. recv_internal waits on the receive socket, skips datagrams from the
 * recorded send port and decodes the rest, while shutdown_internal only wakes that wait.
 */
#include "canio/interfaces/udp_multicast_bus.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "canio/errors.h"
#include "canio/interfaces/udp_multicast_codec.h"

namespace corvel::canio {

bool is_multicast_address(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return IN_MULTICAST(ntohl(v4.s_addr));
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_MULTICAST(&v6);
  return false;
}

UdpMulticastBus::UdpMulticastBus(const std::string& group, uint16_t port, int hop_limit)
    : m_group(group) {
  if (!is_multicast_address(group))
    throw CanInitializationError("Invalid udp_multicast channel '" + group +
                                 "': not a multicast address");
  const std::string where = "Could not join udp_multicast group " + group;
  in6_addr v6{};
  m_ipv6 = ::inet_pton(AF_INET6, group.c_str(), &v6) == 1;
  const int family = m_ipv6 ? AF_INET6 : AF_INET;
  // Receiving and sending use separate sockets: the receive socket is non-blocking and waited on
  // with the waker, while the send socket is blocking.
  m_rx = detail::UniqueFd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  m_tx = detail::UniqueFd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!m_rx || !m_tx) throw os_initialization_error(where, errno);
  // Address and port reuse on the receive socket let several buses on one host bind the same group
  // port.
  const int one = 1;
  ::setsockopt(m_rx.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(m_rx.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);

  if (m_ipv6) {
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_any;
    if (::bind(m_rx.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw os_initialization_error(where, errno);
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = v6;
    if (::setsockopt(m_rx.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) != 0)
      throw os_initialization_error(where, errno);
    ::setsockopt(m_tx.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hop_limit, sizeof hop_limit);
    ::setsockopt(m_tx.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &one, sizeof one);
    // The destination is the group at the same port, stored as raw sockaddr bytes so send_internal
    // can pass it unchanged.
    sockaddr_in6 destination = local;
    destination.sin6_addr = v6;
    m_destination.assign(reinterpret_cast<const char*>(&destination), sizeof destination);
    // Binding the send socket to port 0 lets the kernel pick a port, which getsockname below reads
    // into m_tx_port.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    if (::bind(m_tx.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
      throw os_initialization_error(where, errno);
  } else {
    in_addr v4{};
    ::inet_pton(AF_INET, group.c_str(), &v4);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_rx.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw os_initialization_error(where, errno);
    ip_mreq request{};
    request.imr_multiaddr = v4;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(m_rx.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
      throw os_initialization_error(where, errno);
    // IPv4 takes TTL and loop as single bytes, so hop_limit is narrowed to unsigned char.
    const unsigned char ttl = static_cast<unsigned char>(hop_limit), loop = 1;
    ::setsockopt(m_tx.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(m_tx.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in destination = local;
    destination.sin_addr = v4;
    m_destination.assign(reinterpret_cast<const char*>(&destination), sizeof destination);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(m_tx.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
      throw os_initialization_error(where, errno);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(m_tx.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  m_tx_port = ntohs(m_ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

UdpMulticastBus::~UdpMulticastBus() { shutdown(); }

std::string UdpMulticastBus::channel_info() const { return "udp_multicast " + m_group; }

// A frame with time stamp 0.0 goes out stamped with the current time; the caller's frame is left
// unchanged because the copy is what gets encoded.
void UdpMulticastBus::send_internal(const Message& frame) {
  Message out = frame;
  if (out.timestamp == 0.0) out.timestamp = now_seconds();
  const std::string datagram = udp_multicast::encode_datagram(out);
  for (;;) {
    const ssize_t n = ::sendto(m_tx.get(), datagram.data(), datagram.size(), 0,
                               reinterpret_cast<const sockaddr*>(m_destination.data()),
                               static_cast<socklen_t>(m_destination.size()));
    if (n >= 0) return;
    if (errno == EINTR) continue;
    throw os_operation_error("udp_multicast send failed", errno);
  }
}

// Each pass waits only for the time left before the deadline, so skipped or undecodable datagrams
// do not extend the time-out. EAGAIN after readiness, or EINTR, loops back to wait.
std::optional<Message> UdpMulticastBus::recv_internal(Duration timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  uint8_t buffer[2048];
  for (;;) {
    const auto left = std::chrono::duration<double>(deadline - Clock::now());
    if (detail::wait_ready(m_rx.get(), POLLIN, m_waker, left.count() > 0 ? left : Duration::zero()) !=
        detail::Ready::Data)
      return std::nullopt;
    sockaddr_storage source{};
    socklen_t length = sizeof source;
    const ssize_t n = ::recvfrom(m_rx.get(), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&source), &length);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      throw os_operation_error("udp_multicast receive failed", errno);
    }
    const uint16_t source_port = ntohs(source.ss_family == AF_INET6
                                           ? reinterpret_cast<sockaddr_in6*>(&source)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&source)->sin_port);
    if (source_port == m_tx_port) continue;  // our own datagram, looped back
    try {
      // Decoded frames get the local receive time in place of any time in the datagram, and the
      // group as channel when none came. Datagrams that fail to decode only increment m_dropped.
      Message frame = udp_multicast::decode_datagram({buffer, static_cast<std::size_t>(n)});
      frame.timestamp = now_seconds();
      if (frame.channel.empty()) frame.channel = m_group;
      return frame;
    } catch (const CanOperationError&) {
      m_dropped.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// Leaves the sockets open; a waiting recv_internal is woken and returns nothing.
void UdpMulticastBus::shutdown_internal() { m_waker.wake(); }

}  // namespace corvel::canio
