#include "sim/sim_hbridge_module.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "candb/errors.h"
#include "hbridge/data_paths.h"

namespace corvel::sim {

namespace {

constexpr uint32_t frame_id_mask = 0xFFFF00;  // PDU format and specific: what names a message
constexpr uint32_t pdu_format_bits = 0x03FF0000;  // data page, extended data page, PDU format
constexpr int any_sender = 255;
constexpr const char* status_messages[] = {"QNSTAT", "HBRT1", "HBSTAT1", "HBSTAT2"};

const char* fault_silent = "silent";
const char* fault_short_frames = "short-frames";
struct NamedDisturbance {
  const char* name;
  Disturbance disturbance;
};
constexpr NamedDisturbance disturbances[] = {
    {"overcurrent", Disturbance::OVERCURRENT},
    {"undervoltage", Disturbance::UNDERVOLTAGE},
    {"overvoltage", Disturbance::OVERVOLTAGE},
    {"overtemperature", Disturbance::OVERTEMPERATURE},
};

candb::Database load_database(const std::filesystem::path& folder) {
  const auto dir = folder.empty() ? hbridge::data_directory() / "hbridge" : folder;
  return candb::load_dbc_file(dir / "58207.dbc", frame_id_mask);
}

// The value of one status signal, by the signal's name: "Hbridge<n><quantity>" for port n, the
// module's quantities otherwise. A signal the model knows nothing of is sent as 0.
candb::SignalValue status_value(std::string_view name, const HBridgeState& s, int control_address) {
  if (name.size() > 8 && name.starts_with("Hbridge") && name[7] >= '1' && name[7] <= '4') {
    const HBridgePortState& port = s.ports[name[7] - '1'];
    const auto quantity = name.substr(8);
    if (quantity == "Temp") return port.temperature;
    if (quantity == "Current") return port.current;
    if (quantity == "OperStatus") return std::string(direction_label(port.direction));
    if (quantity == "LedStat") return std::string(led_label(port.led));
    if (quantity == "LimitSw") return port.limit_switch ? 1.0 : 0.0;
    return 0.0;
  }
  if (name == "StatLed") return std::string(led_label(s.status_led));
  if (name == "ComLed") return std::string(led_label(s.com_led));
  if (name == "ActiveFaultCode") return std::string(hbridge::fault_code_name(s.fault_code));
  if (name == "ActiveFaultFailureMode") return std::string(hbridge::failure_mode_name(s.failure_mode));
  if (name == "CtrlSA") return static_cast<double>(control_address);
  if (name == "BattVoltage") return s.supply_voltage;
  if (name == "SysTemp") return s.board_temperature;
  if (name == "TotalCurrent") return s.total_current;
  return 0.0;
}

}  // namespace

SimHBridgeModule::SimHBridgeModule(Options options)
    : SimDevice(options.name, "hbridge", options.address),
      m_database(load_database(options.data_folder)),
      m_control(m_database.message("HBCTRL1")),
      m_control_address(options.control_address),
      m_model(options.seed) {
  for (const char* name : status_messages) {
    const candb::Message& message = m_database.message(name);
    if (message.cycle_time() && *message.cycle_time() > 0)
      m_cyclic.push_back({&message, *message.cycle_time() / 1000.0});
  }
  for (int port = 1; port <= 4; ++port) {
    m_control.signal("Hbridge" + std::to_string(port) + "DirCmd");
    m_control.signal("Hbridge" + std::to_string(port) + "DutyCmd");
  }
}

std::vector<std::string> SimHBridgeModule::faults() const {
  std::vector<std::string> names{fault_silent, fault_short_frames};
  for (const auto& d : disturbances) names.emplace_back(d.name);
  return names;
}

HBridgeState SimHBridgeModule::state() const {
  std::lock_guard lock(m_mutex);
  return m_model.state();
}

void SimHBridgeModule::set_limit_switch(int port, bool closed) {
  std::lock_guard lock(m_mutex);
  m_model.set_limit_switch(port, closed);
}

void SimHBridgeModule::on_start() {
  std::lock_guard lock(m_mutex);
  advance_locked();
  for (size_t i = 0; i < m_cyclic.size(); ++i)
    start_timer(static_cast<int>(i), m_cyclic[i].period, TimerMode::REPEAT);
}

void SimHBridgeModule::advance_locked() {
  Disturbance disturbance = Disturbance::NONE;
  const std::string active = fault();
  for (const auto& d : disturbances)
    if (active == d.name) disturbance = d.disturbance;
  m_model.set_disturbance(disturbance);
  m_model.advance(now());
  m_model.take_fault_events();
}

void SimHBridgeModule::on_timer(int timer) {
  if (timer < 0 || static_cast<size_t>(timer) >= m_cyclic.size()) return;
  canio::Message frame;
  {
    std::lock_guard lock(m_mutex);
    advance_locked();
    if (fault_is(fault_silent)) return;
    frame = status_frame_locked(*m_cyclic[timer].message);
  }
  send(std::move(frame));
}

canio::Message SimHBridgeModule::status_frame_locked(const candb::Message& message) const {
  const HBridgeState& s = m_model.state();
  const int ctrl = control_address();
  std::map<std::string, candb::SignalValue, std::less<>> values;
  for (const candb::Signal& signal : message.signals()) {
    auto value = status_value(signal.name(), s, ctrl);
    // A physical value outside the signal's range is sent as the nearest end of the range, as the
    // firmware saturates its measurements.
    if (auto* number = std::get_if<double>(&value); number && signal.maximum() > signal.minimum())
      *number = std::clamp(*number, signal.minimum(), signal.maximum());
    values.emplace(signal.name(), std::move(value));
  }
  auto data = message.encode(values);
  if (fault_is(fault_short_frames)) data.resize(data.size() / 2);

  canio::Message frame;
  frame.arbitration_id = (message.frame_id() & ~0xFFu) | (static_cast<uint32_t>(address()) & 0xFF);
  frame.is_extended_id = message.is_extended();
  frame.set_payload(data);
  return frame;
}

void SimHBridgeModule::on_frame(const canio::Message& frame) {
  // Counted once the frame has been dealt with, so a reader of the count sees its effect.
  struct Count {
    std::atomic<uint64_t>& heard;
    ~Count() { heard.fetch_add(1, std::memory_order_release); }
  } count{m_frames_heard};
  if (!frame.is_extended_id || frame.is_remote_frame || frame.is_error_frame) return;
  const uint32_t id = frame.arbitration_id;
  if ((id & pdu_format_bits) != (m_control.frame_id() & pdu_format_bits)) return;
  if (static_cast<int>((id >> 8) & 0xFF) != address()) return;
  const int ctrl = control_address();
  if (ctrl != any_sender && static_cast<int>(id & 0xFF) != ctrl) return;
  if (fault_is(fault_silent)) return;
  take_command(frame);
}

void SimHBridgeModule::take_command(const canio::Message& frame) {
  std::map<std::string, double, std::less<>> decoded;
  try {
    decoded = m_control.decode_map(frame.payload());
  } catch (const candb::DecodeError&) {
    return;  // too short: the module drops it
  }
  std::array<PortDirection, 4> directions{};
  std::array<double, 4> duties{};
  for (int i = 0; i < 4; ++i) {
    const std::string port = "Hbridge" + std::to_string(i + 1);
    const double raw = decoded.at(port + "DirCmd");
    const std::string* label = m_control.signal(port + "DirCmd").label(static_cast<int64_t>(raw));
    directions[i] = label ? direction_from_label(*label).value_or(PortDirection::Coast) : PortDirection::Coast;
    // The codec gives 0.1 % steps as binary fractions; the firmware works in tenths.
    duties[i] = std::round(decoded.at(port + "DutyCmd") * 10.0) / 10.0;
  }
  std::lock_guard lock(m_mutex);
  advance_locked();
  m_model.command(directions, duties, now());
}

}  // namespace corvel::sim
