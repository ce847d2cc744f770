#pragma once
// The `socketcan` interface: a raw CAN socket of the Linux kernel bound to one CAN network
// interface ("can0", "vcan0"). The bit rate belongs to the interface and is set outside the
// program (ip link set can0 type can bitrate 250000), as usual on Linux.
//
// Received frames carry the kernel's receive time stamp. Error frames are delivered as frames with
// `is_error_frame` and move the bus state (bus-off, error-passive, back to error-active after a
// restart). On a kernel without CAN support opening fails with a CanInitializationError naming the
// reason. A full transmit queue is a CanOperationError with ENOBUFS.
#include <atomic>
#include <string>
#include <vector>

#include "canio/bus.h"
#include "canio/interfaces/fd.h"

namespace corvel::canio {

class SocketCanBus final : public Bus {
public:
  explicit SocketCanBus(const std::string& channel, bool receive_own_messages = false);
  ~SocketCanBus() override;

  std::string channel_info() const override;
  BusState state() const override { return m_state.load(std::memory_order_acquire); }

protected:
  void send_internal(const Message& frame) override;
  std::optional<Message> recv_internal(Duration timeout) override;
  void shutdown_internal() override;

private:
  const std::string m_channel;
  detail::UniqueFd m_fd;
  detail::Waker m_waker;
  std::atomic<BusState> m_state{BusState::ErrorActive};
};

// Bus state after an error frame (the frame's identifier holds the kernel's error class bits, its
// data the details); frames that say nothing about the state leave `current`.
BusState state_after_error_frame(BusState current, const Message& error_frame);

// CAN network interfaces (link type 280) listed in the kernel's network-interface folder.
std::vector<std::string> detect_socketcan_interfaces(const std::string& sysfs_net = "/sys/class/net");

}  // namespace corvel::canio
