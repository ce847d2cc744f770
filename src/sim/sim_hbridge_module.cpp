/*
 * Simulates the H-bridge module. The constructor loads the CAN database and parameter file, seeds
 * the memory objects and builds one repeating timer per cyclic status message. Each tick advances
 * the HBridgeModel to the host clock, folds its fault events and peaks into HBridgeMemory, and
 * encodes a status frame from the model state. Incoming extended frames are split: HBCTRL1
 * commands from the accepted sender go to the model, and anything else goes to the memory server.
 * The DM14 path is intercepted to refuse read-only writes and to reset objects after an erase.
 * Memory writes feed back through apply_settings_locked into the model's limits and the control
 * address, with m_mutex guarding model and memory for hooks and the public setters alike.
 */
#include "sim/sim_hbridge_module.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "candb/errors.h"
#include "hbridge/data_paths.h"
#include "hbridge/parameter_reader.h"
#include "j1939/errors.h"

namespace corvel::sim {

namespace {

namespace obj = hbridge_objects;

constexpr uint32_t frame_id_mask = 0xFFFF00;      // PDU format and specific: what names a message
constexpr uint32_t pdu_format_bits = 0x03FF0000;  // data page, extended data page, PDU format
// A control address of 255 turns off the sender check in on_frame.
constexpr int any_sender = 255;
constexpr const char* status_messages[] = {"QNSTAT", "HBRT1", "HBSTAT1", "HBSTAT2"};

constexpr const char* fault_silent = "silent";
constexpr const char* fault_short_frames = "short-frames";
// Ties a fault name to the model disturbance that advance_locked applies while that fault is
// active.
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

// An empty folder falls back to hbridge::hbridge_data_file.
std::filesystem::path data_file(const std::filesystem::path& folder, const char* name) {
  return folder.empty() ? hbridge::hbridge_data_file(name) : folder / name;
}

// Only the seed's last four decimal digits are kept, zero-padded: seed 58207 gives HB2304-8207,
// and seed 12 gives HB2304-0012.
std::string serial_number(uint32_t seed) {
  return fmt::format("HB2304-{:04}", seed % 10000);
}

// The value of one status signal, by the signal's name: "Hbridge<n><quantity>" for port n, the
// module's quantities otherwise. A signal the model knows nothing of is sent as 0.
candb::SignalValue status_value(std::string_view name, const HBridgeState& s, int control_address) {
  // The length check makes sure a quantity follows the digit: "Hbridge3Current" reads ports[2]
  // with the quantity "Current".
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
  if (name == "ActiveFaultFailureMode")
    return std::string(hbridge::failure_mode_name(s.failure_mode));
  if (name == "CtrlSA") return static_cast<double>(control_address);
  if (name == "BattVoltage") return s.supply_voltage;
  if (name == "SysTemp") return s.board_temperature;
  if (name == "TotalCurrent") return s.total_current;
  return 0.0;
}

std::vector<uint8_t> text(std::string_view s) {
  return {s.begin(), s.end()};
}

}  // namespace

SimHBridgeModule::SimHBridgeModule(Options options)
    : SimMemoryServer(
          options.name, options.address,
          j1939::NAME({.identity = options.seed % 2097152, .arbitrary_address_capable = true}),
          "hbridge"),
      m_database(candb::load_dbc_file(data_file(options.data_folder, "58207.dbc"), frame_id_mask)),
      m_control(m_database.message("HBCTRL1")),
      m_control_address(options.control_address),
      m_model(options.seed),
      m_memory(objects(),
               hbridge::read_parameters_from_database(data_file(options.data_folder, "58207.db"))),
      m_operating_seconds(4111200 + options.seed % 100 * 3600) {
  // Only messages whose database cycle time is positive get a timer. The period goes from
  // milliseconds to seconds, so 100 becomes 0.1.
  for (const char* name : status_messages) {
    const candb::Message& message = m_database.message(name);
    if (message.cycle_time() && *message.cycle_time() > 0)
      m_cyclic.push_back({&message, *message.cycle_time() / 1000.0});
  }
  // The results are discarded; looking the command signals up here makes a lookup failure surface
  // in the constructor rather than in take_command.
  for (int port = 1; port <= 4; ++port) {
    m_control.signal(fmt::format("Hbridge{}DirCmd", port));
    m_control.signal(fmt::format("Hbridge{}DutyCmd", port));
  }

  const std::string serial = serial_number(options.seed);
  // The objects are seeded first, so apply_settings_locked below reads settings back from a filled
  // memory.
  m_memory.fill({.serial_number = serial,
                 .address = options.address,
                 .control_address = options.control_address,
                 .operating_seconds = m_operating_seconds});
  // apply_settings_locked expects m_mutex held, even though no hook can run yet.
  std::lock_guard lock(m_mutex);
  apply_settings_locked();
  // Software identification: one field; ECU identification: part, serial, location, type, maker.
  auto soft = text("58207-APP 2.4.1*");
  // A leading byte of 1 precedes the text as the field count.
  soft.insert(soft.begin(), 1);
  set_response(j1939::J1939_PGN_SOFT, soft);
  set_response(j1939::J1939_PGN_ECUID, text("58207-C*" + serial + "*BENCH*H-BRIDGE*CORVEL*"));
}

// set_fault accepts exactly this combined list: the base server's names plus short-frames and the
// four disturbances.
std::vector<std::string> SimHBridgeModule::faults() const {
  auto names = SimMemoryServer::faults();  // "silent" among them
  names.emplace_back(fault_short_frames);
  for (const auto& d : disturbances) names.emplace_back(d.name);
  return names;
}

HBridgeState SimHBridgeModule::state() const {
  std::lock_guard lock(m_mutex);
  return m_model.state();
}

void SimHBridgeModule::set_control_address(int address) {
  std::lock_guard lock(m_mutex);
  m_memory.set_number(obj::CONTROL_SA, static_cast<uint32_t>(address));
  m_control_address.store(address, std::memory_order_relaxed);
}

void SimHBridgeModule::set_limit_switch(int port, bool closed) {
  std::lock_guard lock(m_mutex);
  m_model.set_limit_switch(port, closed);
}

void SimHBridgeModule::on_start() {
  {
    std::lock_guard lock(m_mutex);
    // m_started is set before the first advance, so the hour meter begins at m_operating_seconds.
    // Every start also adds one to the power-on count.
    m_started = now();
    m_memory.add_to(obj::POWER_ON_COUNT, 1);
    advance_locked();
  }
  if (!fault_is(fault_silent)) SimMemoryServer::on_start();  // claims the address
  // Timers run even while silent: on_timer keeps advancing the model and counters but sends
  // nothing.
  for (size_t i = 0; i < m_cyclic.size(); ++i)
    start_timer(static_cast<int>(i), m_cyclic[i].period, TimerMode::REPEAT);
}

void SimHBridgeModule::apply_settings_locked() {
  HBridgeLimits limits;
  // A setting overrides the HBridgeLimits default only if its object has a value. Stored values
  // are scaled: a timeout of 2000 gives 2.0, a supply of 1650 gives 16.5, and a temperature of 125
  // gives 85.0.
  if (auto v = m_memory.number(obj::COMMAND_TIMEOUT)) limits.command_timeout = *v / 1000.0;
  if (auto v = m_memory.number(obj::SUPPLY_LOW)) limits.supply_low = *v / 100.0;
  if (auto v = m_memory.number(obj::SUPPLY_HIGH)) limits.supply_high = *v / 100.0;
  if (auto v = m_memory.number(obj::OVERTEMP_LIMIT)) limits.board_temperature_limit = *v - 40.0;
  m_model.set_limits(limits);
  // Only the low byte of the stored address is kept, so 0x127 becomes 0x27 (39).
  if (auto v = m_memory.number(obj::CONTROL_SA))
    m_control_address.store(static_cast<int>(*v & 0xFF));
}

void SimHBridgeModule::advance_locked() {
  // Any active fault not listed in disturbances, such as silent or none, leaves the model
  // undisturbed.
  Disturbance disturbance = Disturbance::NONE;
  const std::string active = fault();
  for (const auto& d : disturbances)
    if (active == d.name) disturbance = d.disturbance;
  m_model.set_disturbance(disturbance);
  m_model.advance(now());

  // This is power-up seconds plus the time since on_start. It is clamped so that a clock reading
  // earlier than m_started cannot wrap the unsigned sum.
  const auto hour_meter =
      m_operating_seconds + static_cast<uint32_t>(std::max(0.0, now() - m_started));
  // Each event enters the history stamped with the hour meter. An output fault on port n also adds
  // one at PORT_TRIPS.second + n − 1, so port 3 uses second + 2.
  for (const HBridgeFaultEvent& fault : m_model.take_fault_events()) {
    m_memory.record_fault(fault, hour_meter);
    if (fault.code == hbridge::FaultCode::FC_IO_OUTPUT_FAULT && fault.instance >= 1 &&
        fault.instance <= 4)
      m_memory.add_to({obj::PORT_TRIPS.first, obj::PORT_TRIPS.second + fault.instance - 1}, 1);
    if (fault.code == hbridge::FaultCode::FC_SYS_TEMP &&
        fault.mode == hbridge::FailureMode::FM_TEMPERATURE_CRITICAL_HIGH)
      m_memory.add_to(obj::OVERTEMP_EVENTS, 1);
  }
  const HBridgeState& s = m_model.state();
  if (m_memory.number(obj::OPERATING_TIME) != hour_meter)
    m_memory.set_number(obj::OPERATING_TIME, hour_meter);
  // Peaks are stored as unsigned integers, with negatives clamped to 0 first. Supply is kept in
  // thousandths (13.8 becomes 13800) and board temperature is offset by 40 (85 becomes 125).
  m_memory.raise_to(obj::SUPPLY_PEAK,
                    static_cast<uint32_t>(std::lround(std::max(0.0, s.supply_voltage) * 1000)));
  m_memory.raise_to(obj::TEMP_PEAK,
                    static_cast<uint32_t>(std::lround(std::max(0.0, s.board_temperature + 40))));
}

void SimHBridgeModule::on_timer(int timer) {
  // Negative timer numbers belong to the base node's transport sessions. Non-negative ones index
  // m_cyclic, and any past its end are ignored.
  if (timer < 0) {
    SimMemoryServer::on_timer(timer);  // the node's transport sessions
    return;
  }
  if (static_cast<size_t>(timer) >= m_cyclic.size()) return;
  canio::Message frame;
  {
    std::lock_guard lock(m_mutex);
    // The model advances before the silent check, so counters and fault history keep moving; only
    // the frame is withheld.
    advance_locked();
    if (fault_is(fault_silent)) return;
    frame = status_frame_locked(*m_cyclic[timer].message);
  }
  // The frame is built under the lock and sent after the lock is released, so m_mutex is not held
  // across the host's transmit.
  send(std::move(frame));
}

canio::Message SimHBridgeModule::status_frame_locked(const candb::Message& message) const {
  const HBridgeState& s = m_model.state();
  const int ctrl = control_address();
  std::map<std::string, candb::SignalValue, std::less<>> values;
  for (const candb::Signal& signal : message.signals()) {
    // Label strings pass the clamp below untouched. A number such as 130 on a signal ranging from
    // −40 to 125 goes out as 125.
    auto value = status_value(signal.name(), s, ctrl);
    // A physical value outside the signal's range is sent as the nearest end of the range, as the
    // firmware saturates its measurements.
    if (auto* number = std::get_if<double>(&value); number && signal.maximum() > signal.minimum())
      *number = std::clamp(*number, signal.minimum(), signal.maximum());
    values.emplace(signal.name(), std::move(value));
  }
  auto data = message.encode(values);
  // An 8-byte payload goes out as 4 bytes.
  if (fault_is(fault_short_frames)) data.resize(data.size() / 2);

  canio::Message frame;
  // The database identifier keeps its upper bits and takes this module's current address as the
  // source byte: 0x18FF1000 sent from 0xD0 becomes 0x18FF10D0.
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
  if (fault_is(fault_silent)) return;
  if (!frame.is_extended_id || frame.is_remote_frame || frame.is_error_frame) return;
  const uint32_t id = frame.arbitration_id;
  // Control frames are recognised by data page and PDU format alone, since the destination and
  // sender bytes vary per frame.
  const bool control_frame = (id & pdu_format_bits) == (m_control.frame_id() & pdu_format_bits);
  if (!control_frame) {
    SimMemoryServer::on_frame(frame);  // J1939 requests, transport and memory access
    return;
  }
  // For example, an identifier ending in D027 reaches take_command only if address() is 0xD0 and
  // the control address is 39 or 255.
  if (static_cast<int>((id >> 8) & 0xFF) != address()) return;  // for another module
  const int ctrl = control_address();
  if (ctrl != any_sender && static_cast<int>(id & 0xFF) != ctrl) return;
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
  // Each port n reads Hbridge<n>DirCmd and Hbridge<n>DutyCmd. A duty decoded as 45.29999 becomes
  // 453 after scaling and rounds to 45.3.
  for (int i = 0; i < 4; ++i) {
    const std::string dir = fmt::format("Hbridge{}DirCmd", i + 1);
    // A raw value with no label, or a label that direction_from_label does not recognise, commands
    // Coast.
    const std::string* label = m_control.signal(dir).label(static_cast<int64_t>(decoded.at(dir)));
    directions[i] =
        label ? direction_from_label(*label).value_or(PortDirection::Coast) : PortDirection::Coast;
    // The codec gives 0.1 % steps as binary fractions; the firmware works in tenths.
    duties[i] = std::round(decoded.at(fmt::format("Hbridge{}DutyCmd", i + 1)) * 10.0) / 10.0;
  }
  // The model is advanced to now before the command, so the old outputs cover the time up to it.
  std::lock_guard lock(m_mutex);
  advance_locked();
  m_model.command(directions, duties, now());
}

void SimHBridgeModule::on_pdu(const j1939::PDU& pdu) {
  // Only single-frame DM14 requests addressed to this module are inspected; everything else goes
  // straight to the memory server.
  if (pdu.pf() != j1939::J1939_PF_DM14 || !pdu.is_pdu1() || pdu.ps() != address() || pdu.is_tp()) {
    SimMemoryServer::on_pdu(pdu);
    return;
  }
  // A request that fails to parse leaves dm14 empty and passes to the base unchanged.
  std::optional<j1939::DM14> dm14;
  try {
    dm14 = j1939::DM14::from_pdu(pdu);
  } catch (const j1939::ValueError&) {
  }
  // Read-only objects refuse writes at every user level, unless a fault answers for the server.
  if (dm14 && dm14->command() == j1939::DM14Command::WRITE && !fault_is("busy") &&
      !fault_is("failed") && m_memory.read_only(dm14->pointer_extension(), dm14->pointer())) {
    // The refusal is answered here with a DM15 failure, and the request never reaches the base
    // server.
    send(j1939::DM15({.tool_address = dm14->tool_address(),
                      .device_address = address(),
                      .status = j1939::DM15Status::OPERATION_FAILED,
                      .error_indicator = static_cast<int64_t>(
                          j1939::DM15ErrorIndicator::SECURITY_INVALID_USERLEVEL)})
             .to_can_frame());
    return;
  }
  SimMemoryServer::on_pdu(pdu);
  // The erase runs in the base first. Only a true result from restore_erased clears the model's
  // latched faults.
  if (dm14 && dm14->command() == j1939::DM14Command::ERASE) {
    // The module's objects are not removed by an erase: they go back to how they started, and
    // erasing in the fault space clears the history and the latched faults.
    std::lock_guard lock(m_mutex);
    if (m_memory.restore_erased(dm14->pointer_extension())) {
      m_model.clear_faults();
      advance_locked();  // faults still present are recorded afresh
    }
  }
}

void SimHBridgeModule::on_written(int space, uint32_t pointer, std::span<const uint8_t>) {
  std::lock_guard lock(m_mutex);
  // Settings are re-read from memory after every write, whichever object the write touched.
  m_memory.normalise(space, pointer);
  apply_settings_locked();
}

}  // namespace corvel::sim
