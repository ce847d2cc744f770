#pragma once
// ControlSender: the port commands to the active H-bridge module, as the cyclic HBCTRL1 frame.
//
// start() builds the frame for the active H-bridge device — identifier from the database's
// HBCTRL1 (its PDU format and data page) with the J1939 service's `tx_priority`, the device's
// `address` as destination and the J1939 service's `address` as source; all four ports Coast at
// 0 % — and has the adapter layer send it every 100 ms on the active bus. set_port() changes the
// direction and duty signals of one port in the frame being sent; the other bits stay as they
// are. stop() ends the cyclic send; no final frame goes out.
//
// Control goes off by itself when the bus it sends on disconnects, when another device becomes
// active and on `device;address-changed`; a port change that finds the device's address changed
// switches it off too (the identifier is fixed while control is on). Each of these says so on the
// console.
//
// The J1939 settings are read from the context 'j1939/0' when it exists, else from its profile
// section, else the defaults (address 39, priority 4): no J1939 service is needed to drive a
// module.
//
// Threads: commands call start, stop and set_port from the console's thread while the signal
// handlers run on the main-jobs thread; everything is under m_lock. The frame itself goes out on
// the adapter layer's task thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/signals.h"

namespace corvel {
class Engine;
}
namespace corvel::canio {
class CyclicSendTask;
}
namespace corvel::candb {
class Database;
class Message;
}  // namespace corvel::candb

namespace corvel::hbridge {

class HBridgeDevice;

// What a user must fix before control can run: the text says what ("No open CAN bus").
class ControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The port directions, as the database's value tables label them.
inline const std::array<std::string, 4> port_directions = {"Coast", "Forward", "Reverse", "Brake"};

struct PortCommand {
  std::string direction = "Coast";
  double duty = 0.0;  // percent, in steps of 0.1
  bool operator==(const PortCommand&) const = default;
};

// The tool's J1939 addressing: its source address and transmit priority.
struct ToolAddressing {
  int64_t address = 39;
  int64_t tx_priority = 4;
};
ToolAddressing tool_addressing(Engine& engine);

// (database identifier AND 0x3FF0000) OR source OR destination << 8 OR priority << 26.
uint32_t control_identifier(uint32_t database_id, int64_t source, int64_t destination,
                            int64_t priority);

class ControlSender {
 public:
  static constexpr std::chrono::milliseconds period{100};

  explicit ControlSender(Engine& engine);
  ~ControlSender();
  ControlSender(const ControlSender&) = delete;
  ControlSender& operator=(const ControlSender&) = delete;

  // Starts the cyclic frame and returns its identifier; when control is on already, changes
  // nothing and returns the identifier in use. ControlError "No active H-bridge device" or "No
  // open CAN bus" when there is nothing to send to or on.
  uint32_t start();
  // Ends the cyclic frame; false when control was off already.
  bool stop();
  // Port 1 to 4, a direction of port_directions, duty 0 to 100 (rounded to 0.1). ControlError when
  // control is off (then nothing is sent) or has just gone off because the address changed;
  // std::invalid_argument for values outside those ranges.
  void set_port(int port, const std::string& direction, double duty);

  bool running() const;
  std::optional<uint32_t> identifier() const;
  std::array<PortCommand, 4> ports() const;
  // The frame being sent, when control is on.
  std::optional<std::vector<uint8_t>> frame_data() const;

 private:
  void stop_locked();
  void off_because(const std::string& reason);

  Engine& m_engine;

  mutable std::mutex m_lock;  // guards everything below
  std::shared_ptr<canio::CyclicSendTask> m_task;
  std::weak_ptr<HBridgeDevice> m_device;
  std::shared_ptr<const candb::Database> m_database;  // keeps m_message alive
  const candb::Message* m_message = nullptr;          // HBCTRL1
  std::string m_bus_path;
  uint32_t m_identifier = 0;
  int64_t m_destination = 0;
  std::array<PortCommand, 4> m_ports{};

  std::vector<SignalConnection> m_listening;
};

}  // namespace corvel::hbridge
