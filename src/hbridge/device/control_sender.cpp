/*
 * Drives the H-bridge module's ports by keeping one cyclic HBCTRL1 frame running on the active CAN
 * bus. start() resolves the active device, bus and database message, encodes all four ports as
 * Coast at 0 and hands the frame to the bus's periodic sender; set_port() then rewrites one port's
 * two signals in that same frame. The task, the device it targets, the destination address and the
 * port mirror are shared under m_lock by the console commands and by three engine signal handlers
 * that switch control off. Every path that ends control goes through stop_locked(), which clears
 * the task, the device and the port mirror together.
 */
#include "hbridge/device/control_sender.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "can/can_bus.h"
#include "can/signals.h"
#include "candb/database.h"
#include "canio/bus.h"
#include "canio/cyclic_send_task.h"
#include "device/signals.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "hbridge/device/hbridge_device.h"

namespace corvel::hbridge {

namespace {

// The context whose attributes, and the settings path whose stored values, hold the tool's J1939
// settings.
constexpr const char* j1939_path = "j1939/0";
constexpr const char* control_message = "HBCTRL1";

// Builds the per-port signal names, e.g. port 3 and "DutyCmd" give "Hbridge3DutyCmd".
std::string port_signal(int port, const char* what) {
  return fmt::format("Hbridge{}{}", port, what);
}

// Whole-number setting of the J1939 service: its attribute, else its stored value, else `fallback`.
int64_t j1939_setting(Engine& engine, const std::string& key, int64_t fallback) {
  // A live context attribute wins over the stored value; an attribute that is not a whole number
  // falls through to the stored one.
  if (engine.has_context(j1939_path)) {
    const Value v = engine.get_context(j1939_path)->attr_value(key);
    if (v.is_int()) return v.as_int();
  }
  const Value stored =
      engine.settings().read_persistent(Value::Kind::Int, j1939_path, key, Value(fallback));
  // A stored value of another kind also yields the fallback.
  return stored.is_int() ? stored.as_int() : fallback;
}

}  // namespace

ToolAddressing tool_addressing(Engine& engine) {
  ToolAddressing t;
  // Each field's default is passed as its own fallback, so with neither a context nor a stored
  // value the result is address 39 and priority 4.
  t.address = j1939_setting(engine, "address", t.address);
  t.tx_priority = j1939_setting(engine, "tx_priority", t.tx_priority);
  return t;
}

uint32_t control_identifier(uint32_t database_id, int64_t source, int64_t destination,
                            int64_t priority) {
  // Keeps only bits 16 to 25 of the database identifier and fills in the rest: e.g. 0x0CEF0000
  // with source 39, destination 208 and priority 4 gives 0x00EF0000 | 0x27 | 0xD000 | 0x10000000 =
  // 0x10EFD027. Source, destination and priority are cut to 8, 8 and 3 bits, so an out-of-range
  // setting wraps instead of spilling into the other fields.
  return (database_id & 0x3FF0000u) | static_cast<uint32_t>(source & 0xFF) |
         (static_cast<uint32_t>(destination & 0xFF) << 8) |
         (static_cast<uint32_t>(priority & 7) << 26);
}

ControlSender::ControlSender(Engine& engine) : m_engine(engine) {
  m_listening.push_back(
      engine.listen(can::can_disconnect, this,
                    [this](const std::string& origin, const std::string&, const std::string&) {
                      // Only a disconnect of the bus the frame was started on matters. The
                      // decision is taken under m_lock, but off_because() runs after the lock is
                      // released, because stop() locks m_lock again and std::mutex is not
                      // recursive.
                      bool mine;
                      {
                        std::lock_guard lock(m_lock);
                        mine = m_task && origin == m_bus_path;
                      }
                      if (mine) off_because(fmt::format("CAN bus {} disconnected", origin));
                    }));
  m_listening.push_back(engine.listen(
      activated_signal("device"), this, [this](const std::string&, const ServicePtr& service) {
        bool other;
        {
          std::lock_guard lock(m_lock);
          // Control goes off when the newly active service is not the device the frame addresses,
          // also when that device has been freed and the weak pointer yields null.
          other = m_task && m_device.lock() != service;
        }
        if (other)
          off_because(fmt::format("device {} is active now", service ? service->text() : "None"));
      }));
  m_listening.push_back(
      engine.listen(device::address_changed, this, [this](const std::string&, int64_t address) {
        // Runs whether control is on or not; stop() returns false when it was off, so nothing is
        // printed then.
        off_because(fmt::format("the device address changed to {}", address));
      }));
}

ControlSender::~ControlSender() {
  // Ends the cyclic send together with the sender.
  std::lock_guard lock(m_lock);
  stop_locked();
}

uint32_t ControlSender::start() {
  // All checks run before m_lock is taken and throw ControlError with nothing changed; the
  // device's address is checked here and again on every set_port().
  auto device = std::dynamic_pointer_cast<HBridgeDevice>(m_engine.active_service("device"));
  if (!device) throw ControlError(m_engine.translate("No active H-bridge device"));
  auto can_service = std::dynamic_pointer_cast<can::CanBus>(m_engine.active_service("can"));
  auto bus = can_service ? can_service->bus() : nullptr;
  if (!bus) throw ControlError(m_engine.translate("No open CAN bus"));
  const auto destination = device->address();
  if (!destination) throw ControlError(m_engine.translate("The H-bridge device has no address"));
  auto database = device->database();
  // Looked up by name in the device's own database; the pointer stays usable because m_database is
  // kept alongside it.
  const candb::Message* message = database->find_message(control_message);
  if (!message)
    throw ControlError(fmt::format("The H-bridge database has no message {}", control_message));

  std::lock_guard lock(m_lock);
  // A task that exists but no longer runs, e.g. one ended by the bus's shutdown, is replaced by a
  // fresh one instead of being returned.
  if (m_task && m_task->running()) return m_identifier;
  const ToolAddressing tool = tool_addressing(m_engine);
  // Default-constructed commands are all Coast at 0, so the first frame commands every port to
  // Coast.
  std::array<PortCommand, 4> ports{};
  std::map<std::string, candb::SignalValue, std::less<>> values;
  for (int port = 1; port <= 4; ++port) {
    values[port_signal(port, "DirCmd")] = ports[port - 1].direction;
    values[port_signal(port, "DutyCmd")] = ports[port - 1].duty;
  }
  canio::Message frame;
  frame.arbitration_id =
      control_identifier(message->frame_id(), tool.address, *destination, tool.tx_priority);
  frame.is_extended_id = message->is_extended();
  frame.is_rx = false;
  frame.set_payload(message->encode(values));
  // From here the frame goes out every period (100 ms) on the bus's task thread; the fields below
  // record what it was built for.
  m_task = bus->send_periodic(frame, period);
  m_device = device;
  m_database = std::move(database);
  m_message = message;
  m_bus_path = can_service->path();
  m_identifier = frame.arbitration_id;
  m_destination = *destination;
  m_ports = ports;
  return m_identifier;
}

bool ControlSender::stop() {
  std::lock_guard lock(m_lock);
  // On until stopped here, also when the bus's shutdown has ended the task already.
  const bool was_on = m_task != nullptr;
  stop_locked();
  return was_on;
}

void ControlSender::stop_locked() {
  // The task is asked to stop only if there is one; m_database and m_message stay until the next
  // start() overwrites them.
  if (m_task) m_task->stop();
  m_task.reset();
  m_device.reset();
  m_ports = {};
}

void ControlSender::off_because(const std::string& reason) {
  // A console message appears only when control was actually on, so repeated triggers print once.
  if (stop())
    m_engine.console_channel().send(
        fmt::format(fmt::runtime(m_engine.translate("H-bridge control off: {}")), reason));
}

void ControlSender::set_port(int port, const std::string& direction, double duty) {
  if (port < 1 || port > 4) throw std::invalid_argument(fmt::format("port {} is not 1 to 4", port));
  if (std::find(port_directions.begin(), port_directions.end(), direction) == port_directions.end())
    throw std::invalid_argument(
        fmt::format("direction {} is not one of Coast, Forward, Reverse, Brake", direction));
  if (!(duty >= 0.0 && duty <= 100.0))
    throw std::invalid_argument("duty must lie between 0 and 100");
  // Rounds to one decimal: 37.46 becomes round(374.6) / 10 = 37.5.
  const double steps = std::round(duty * 10.0) / 10.0;

  std::unique_lock lock(m_lock);
  // A task that has stopped on its own is cleared here, so identifier() reports off from now on.
  if (!m_task || !m_task->running()) {
    stop_locked();
    throw ControlError(m_engine.translate("H-bridge control is off"));
  }
  auto device = m_device.lock();
  // The identifier was built for m_destination; rather than address a frame to a changed or
  // vanished device, control goes off.
  if (!device || device->address() != m_destination) {
    stop_locked();
    throw ControlError(m_engine.translate("H-bridge control went off: the device address changed"));
  }
  // Starts from the bytes being sent, so the other three ports' bits are kept.
  canio::Message frame = m_task->frame();
  const candb::Signal& dir = m_message->signal(port_signal(port, "DirCmd"));
  const candb::Signal& duty_signal = m_message->signal(port_signal(port, "DutyCmd"));
  const auto raw = dir.raw_of_label(direction);
  // A label missing from the signal's value table throws without switching control off.
  if (!raw) throw ControlError(fmt::format("{} has no direction {}", dir.name(), direction));
  // Only this port's direction and duty bits are overwritten; modify_data() then gives the task
  // the new bytes for its next sends.
  dir.insert_raw(frame.data.data(), dir.integer_to_raw(*raw));
  duty_signal.insert_raw(frame.data.data(), duty_signal.physical_to_raw(steps));
  m_task->modify_data(frame);
  // The mirror stores the rounded duty, so ports() shows what the frame carries.
  m_ports[port - 1] = {direction, steps};
}

bool ControlSender::running() const {
  std::lock_guard lock(m_lock);
  return m_task && m_task->running();
}

std::optional<uint32_t> ControlSender::identifier() const {
  std::lock_guard lock(m_lock);
  // Off means no task is held; a task ended by the bus still reports its identifier until stop()
  // or a failing set_port() clears it.
  if (!m_task) return std::nullopt;
  return m_identifier;
}

std::array<PortCommand, 4> ControlSender::ports() const {
  std::lock_guard lock(m_lock);
  return m_ports;
}

std::optional<std::vector<uint8_t>> ControlSender::frame_data() const {
  std::lock_guard lock(m_lock);
  if (!m_task) return std::nullopt;
  // Copied under m_lock, so the caller gets a snapshot that later set_port() calls do not alter.
  const auto payload = m_task->frame().payload();
  return std::vector<uint8_t>(payload.begin(), payload.end());
}

}  // namespace corvel::hbridge
