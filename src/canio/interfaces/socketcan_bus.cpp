/*
 * Opens a raw SocketCAN socket bound to one network interface and converts between Message and the
 * kernel's classic can_frame. Receiving waits on the socket and the waker together, reads one
 * frame along with its nanosecond kernel timestamp, and updates the controller state from error
 * frames. `shutdown_internal` only fires the waker, so a pending receive returns with nothing; the
 * descriptor is closed when the object is destroyed.
 */
#include "canio/interfaces/socketcan_bus.h"

#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "canio/errors.h"

namespace corvel::canio {

namespace {
constexpr int arphrd_can = 280;  // link type of CAN network interfaces
}

SocketCanBus::SocketCanBus(const std::string& channel, bool receive_own_messages) : m_channel(channel) {
  const std::string where = "Could not open socketcan channel '" + channel + "'";
  // IFNAMSIZ counts the terminating zero, so a name must be shorter than it; empty names and names
  // containing '/' are refused before any system call.
  if (channel.empty() || channel.size() >= IFNAMSIZ || channel.find('/') != std::string::npos)
    throw CanInitializationError(where + ": not a network interface name");
  // Non-blocking, so a full buffer makes the write fail at once; reads happen only after poll
  // reports data.
  m_fd = detail::UniqueFd(::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW));
  if (!m_fd) {
    const int code = errno;
    if (code == EAFNOSUPPORT || code == EPROTONOSUPPORT)
      throw os_initialization_error(where + ": this kernel has no SocketCAN support", code);
    throw os_initialization_error(where, code);
  }
  const unsigned index = ::if_nametoindex(channel.c_str());
  if (index == 0) throw os_initialization_error(where + ": no such network interface", errno);

  // CAN_ERR_MASK subscribes to every error class, so error frames arrive and can drive the
  // controller state. SO_TIMESTAMPNS asks the kernel to attach receive timestamps as control
  // messages.
  const can_err_mask_t errors = CAN_ERR_MASK;
  const int own = receive_own_messages ? 1 : 0;
  const int one = 1;
  if (::setsockopt(m_fd.get(), SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0 ||
      ::setsockopt(m_fd.get(), SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &own, sizeof own) != 0 ||
      ::setsockopt(m_fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0)
    throw os_initialization_error(where, errno);

  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(index);
  // An interface index in the address binds the socket to that one interface.
  if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw os_initialization_error(where, errno);
}

SocketCanBus::~SocketCanBus() { shutdown(); }

std::string SocketCanBus::channel_info() const { return "socketcan " + m_channel; }

void SocketCanBus::send_internal(const Message& frame) {
  can_frame out{};
  out.can_id = frame.arbitration_id;
  if (frame.is_extended_id) out.can_id |= CAN_EFF_FLAG;
  if (frame.is_remote_frame) out.can_id |= CAN_RTR_FLAG;
  if (frame.is_error_frame) out.can_id |= CAN_ERR_FLAG;
  out.len = frame.dlc;
  // `send` has already validated the frame, so dlc is at most 8 and the copy stays within
  // out.data.
  std::memcpy(out.data, frame.data.data(), frame.dlc);
  for (;;) {
    const ssize_t n = ::write(m_fd.get(), &out, sizeof out);
    if (n == static_cast<ssize_t>(sizeof out)) return;
    // A write that transfers part of a frame is reported as EIO.
    if (n >= 0) throw CanOperationError("socketcan send failed: short write", EIO);
    if (errno == EINTR) continue;
    // A full socket buffer is the same condition as a full device queue for the caller.
    const int code = (errno == EAGAIN || errno == EWOULDBLOCK) ? ENOBUFS : errno;
    throw os_operation_error("socketcan send failed", code);
  }
}

std::optional<Message> SocketCanBus::recv_internal(Duration timeout) {
  if (detail::wait_ready(m_fd.get(), POLLIN, m_waker, timeout) != detail::Ready::Data)
    return std::nullopt;
  can_frame in{};
  iovec iov{&in, sizeof in};
  // Room for exactly one control message carrying a timespec.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(m_fd.get(), &msg, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
    throw os_operation_error("socketcan receive failed", errno);
  }
  // A shorter read yields nothing, which the caller cannot tell apart from a time-out.
  if (n < static_cast<ssize_t>(sizeof in)) return std::nullopt;  // not a classic CAN frame

  Message frame;
  // The wall clock is used when the kernel attached no timestamp.
  frame.timestamp = now_seconds();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      frame.timestamp = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
  }
  frame.is_error_frame = (in.can_id & CAN_ERR_FLAG) != 0;
  frame.is_remote_frame = (in.can_id & CAN_RTR_FLAG) != 0;
  frame.is_extended_id = (in.can_id & CAN_EFF_FLAG) != 0;
  // Error frames carry class bits that may reach beyond 11 bits, so they are masked like extended
  // identifiers.
  frame.arbitration_id = in.can_id & (frame.is_extended_id || frame.is_error_frame ? CAN_EFF_MASK : CAN_SFF_MASK);
  // Caps the length at 8 so the copy cannot run past frame.data.
  frame.dlc = std::min<uint8_t>(in.len, 8);
  std::memcpy(frame.data.data(), in.data, frame.dlc);
  frame.is_rx = (msg.msg_flags & MSG_DONTROUTE) == 0;  // the kernel marks our own frames so
  frame.channel = m_channel;
  // Only `recv` writes m_state, and `recv` runs on one thread at a time, so this load-then-store
  // has no competing writer.
  if (frame.is_error_frame)
    m_state.store(state_after_error_frame(m_state.load(std::memory_order_relaxed), frame),
                  std::memory_order_release);
  return frame;
}

void SocketCanBus::shutdown_internal() { m_waker.wake(); }

// The checks run in order of priority: bus-off, then a restart, then the controller status in data
// byte 1, which needs a DLC of at least 2. Passive beats active. Example: CAN_ERR_CRTL with
// CAN_ERR_CRTL_TX_PASSIVE set in byte 1 gives ErrorPassive. Any other frame leaves the state
// unchanged.
BusState state_after_error_frame(BusState current, const Message& error_frame) {
  const uint32_t classes = error_frame.arbitration_id;
  if (classes & CAN_ERR_BUSOFF) return BusState::BusOff;
  if (classes & CAN_ERR_RESTARTED) return BusState::ErrorActive;
  if ((classes & CAN_ERR_CRTL) && error_frame.dlc > 1) {
    const uint8_t status = error_frame.data[1];
    if (status & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) return BusState::ErrorPassive;
    if (status & CAN_ERR_CRTL_ACTIVE) return BusState::ErrorActive;
  }
  return current;
}

std::vector<std::string> detect_socketcan_interfaces(const std::string& sysfs_net) {
  std::vector<std::string> result;
  std::error_code ec;
  // The error_code overloads end the scan quietly on an error, so a missing directory yields an
  // empty list instead of an exception.
  for (std::filesystem::directory_iterator it(sysfs_net, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream type_file(it->path() / "type");
    int type = 0;
    // Entries whose type file is missing or unreadable are skipped; the names are sorted
    // afterwards, so the order does not depend on directory order.
    if (type_file >> type && type == arphrd_can) result.push_back(it->path().filename().string());
  }
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace corvel::canio
