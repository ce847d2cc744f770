/*
 * Simulates a four-port H-bridge on a bench supply in time steps. `advance` turns clock time into
 * `step` calls. `step` works out the command timeout, the supply voltage, any injected
 * disturbance, each port's duty, current, trip and temperature, then the board temperature and its
 * overheat latch. After every change, `update_faults_and_leds` derives the active faults, records
 * each new one once as an event for `take_fault_events`, and sets the fault code and the LEDs.
 * Noise comes from the generator seeded in the constructor.
 */
#include "sim/hbridge_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvel::sim {

namespace {

using hbridge::FailureMode;
using hbridge::FaultCode;

// Indexed by casting the enum value, so the order must match `PortDirection`, and the next table
// must match `LedColour`.
constexpr std::string_view direction_labels[] = {"Coast", "Forward", "Reverse", "Brake"};
constexpr std::string_view led_labels[] = {"off",    "green", "yellow", "red",
                                           "orange", "blue",  "white"};

// The bench the module sits on: a 24 V vehicle supply and four resistive loads that draw 20 A
// each at full duty.
constexpr double ambient = 25.0;
constexpr double nominal_supply = 24.0;
constexpr double undervoltage_supply = 8.0;
constexpr double overvoltage_supply = 33.5;
constexpr double supply_resistance = 0.02;  // Ω, wiring and source
constexpr double supply_noise = 0.03;       // V
// At full duty, 24 V / 1.2 Ω draws 20 A per port.
constexpr double load_resistance = 1.2;     // Ω per port
constexpr double current_noise = 0.005;     // A, on a port that carries current
constexpr double quiescent_current = 0.12;  // A, the module itself
constexpr double shorted_current = 60.0;  // A, what port 1 sees for an instant when its load shorts
// Time constants: the load's inductance while driven, when the bridge lets go (fast decay through
// the diodes into the supply) and when it brakes (slow decay through the shorted load); the output
// stages and the board warming up.
constexpr double driven_tau = 0.02, coast_tau = 0.02, brake_tau = 0.05;
constexpr double port_thermal_tau = 20.0, board_thermal_tau = 60.0;
constexpr double port_heating = 0.15;  // °C per A² at equilibrium
constexpr double board_heating = 0.5;  // °C per A of total current at equilibrium
constexpr double board_self_heating = 6.0;
constexpr double board_warning_margin = 10.0;  // °C below the limit
constexpr double board_hysteresis = 5.0;       // °C below the limit before the outputs return

bool driving(PortDirection d) {
  return d == PortDirection::Forward || d == PortDirection::Reverse;
}

// Moves `value` towards `target` as a first-order lag over `dt`.
double settle(double value, double target, double dt, double tau) {
  // Exponential approach: from 0 towards 20 with dt equal to tau, the result is 20 − 20·e⁻¹ ≈
  // 12.64; a dt much longer than tau lands on the target.
  return target + (value - target) * std::exp(-dt / tau);
}

double ramp(double value, double target, double dt, double seconds_for_full_range) {
  if (seconds_for_full_range <= 0.0) return target;
  // Percentage points per step: a full-range time of 0.5 s with dt 0.1 moves 20 points, stopping
  // at the target. A full-range time of zero or less jumps straight to the target.
  const double step = 100.0 / seconds_for_full_range * dt;
  return value < target ? std::min(target, value + step) : std::max(target, value - step);
}

uint32_t milli(double value) {
  // The absolute value in thousandths, rounded, so a reverse current of −19.65 A reports 19650.
  return static_cast<uint32_t>(std::lround(std::abs(value) * 1000.0));
}

}  // namespace

std::string_view direction_label(PortDirection direction) {
  return direction_labels[static_cast<size_t>(direction)];
}

std::optional<PortDirection> direction_from_label(std::string_view label) {
  for (size_t i = 0; i < std::size(direction_labels); ++i)
    if (direction_labels[i] == label) return static_cast<PortDirection>(i);
  return std::nullopt;
}

std::string_view led_label(LedColour colour) {
  return led_labels[static_cast<size_t>(colour)];
}

HBridgeModel::HBridgeModel(uint32_t seed, HBridgeLimits limits) : m_limits(limits), m_random(seed) {
  m_state.supply_voltage = nominal_supply;
  // Starts at the board's idle temperature, 25 + 6 = 31 °C, before the first step.
  m_state.board_temperature = ambient + board_self_heating;
  m_state.total_current = quiescent_current;
  for (auto& port : m_state.ports) port.temperature = ambient + 2.0;
}

void HBridgeModel::advance(double now) {
  // The first call only fixes the time base and computes faults; stepping starts on the next call.
  // A time that does not move forward is ignored, so `dt` is always positive.
  if (!m_time) {
    m_time = now;
    update_faults_and_leds();
    return;
  }
  if (now <= *m_time) return;
  const double dt = now - *m_time;
  m_time = now;
  step(dt);
}

bool HBridgeModel::command(const std::array<PortDirection, 4>& directions,
                           const std::array<double, 4>& duties, double now) {
  for (double duty : duties)
    if (!(duty >= 0.0 && duty <= 100.0)) {
      m_invalid_command = true;
      update_faults_and_leds();
      return false;
    }
  for (int i = 0; i < port_count; ++i) {
    m_state.ports[i].commanded = directions[i];
    m_state.ports[i].commanded_duty = duties[i];
  }
  // An accepted command restarts the timeout and clears both communication faults.
  m_last_command = now;
  m_timed_out = false;
  m_invalid_command = false;
  m_state.control_active = true;
  update_faults_and_leds();
  return true;
}

void HBridgeModel::set_limit_switch(int port, bool closed) {
  // Ports are numbered 1 to 4; any other number is ignored.
  if (port >= 1 && port <= port_count) m_state.ports[port - 1].limit_switch = closed;
}

void HBridgeModel::clear_faults() {
  for (auto& port : m_state.ports) {
    port.trip = PortTrip::NONE;
    port.full_duty_seconds = 0.0;
  }
  m_invalid_command = false;
  m_timed_out = false;
  // Emptying the previous list makes faults that are still present, such as an overheat, come back
  // as new events in the update that follows.
  m_previous_faults.clear();
  update_faults_and_leds();
}

std::vector<HBridgeFaultEvent> HBridgeModel::take_fault_events() {
  // Hands over the events gathered so far and leaves none behind.
  return std::exchange(m_events, {});
}

double HBridgeModel::noise(double amplitude) {
  // Straight from the generator's bits, so every standard library gives the same sequence.
  const double unit = static_cast<double>(m_random() >> 8) / static_cast<double>(1u << 24);
  return (2.0 * unit - 1.0) * amplitude;
}

void HBridgeModel::step(double dt) {
  // The outputs stop when the controller falls silent.
  if (m_last_command && !m_timed_out && m_limits.command_timeout > 0.0 &&
      *m_time - *m_last_command > m_limits.command_timeout) {
    m_timed_out = true;
    m_state.control_active = false;
    for (auto& port : m_state.ports) {
      port.commanded = PortDirection::Coast;
      port.commanded_duty = 0.0;
    }
  }

  double source = nominal_supply;
  if (m_disturbance == Disturbance::UNDERVOLTAGE) source = undervoltage_supply;
  if (m_disturbance == Disturbance::OVERVOLTAGE) source = overvoltage_supply;
  // The supply sags by the previous step's total current: 40 A drops 24 V to 23.2 V, plus or minus
  // 0.03 V of noise.
  m_state.supply_voltage = source - supply_resistance * m_state.total_current + noise(supply_noise);

  // The short trips port 1 once at 60 A. `step_port` then holds the trip for as long as the
  // disturbance lasts, and `m_trip_current` carries the 60 A into the fault data.
  if (m_disturbance == Disturbance::OVERCURRENT &&
      m_state.ports[0].trip != PortTrip::HARDWARE_OVERCURRENT) {
    m_state.ports[0].trip = PortTrip::HARDWARE_OVERCURRENT;
    m_state.ports[0].current = shorted_current;
    m_trip_current[0] = shorted_current;
  }

  // Uses the overheat state from the previous step, so an overheat turns off every output on the
  // step after it is seen.
  const bool outputs_allowed = !m_overheated;
  double total = quiescent_current;
  for (int i = 0; i < port_count; ++i) {
    step_port(m_state.ports[i], i, dt, outputs_allowed);
    total += std::abs(m_state.ports[i].current);
  }
  m_state.total_current = total;

  // The target rises with total current: 40.12 A gives 25 + 6 + 20.06 ≈ 51.1 °C.
  const double board_target = ambient + board_self_heating + board_heating * total;
  m_state.board_temperature =
      settle(m_state.board_temperature, board_target, dt, board_thermal_tau);
  if (m_disturbance == Disturbance::OVERTEMPERATURE)
    m_state.board_temperature =
        std::max(m_state.board_temperature, m_limits.board_temperature_limit + 5.0);
  // With a limit of 85 °C, the latch sets above 85 and clears only below 80; between the two it
  // keeps its state.
  if (m_state.board_temperature > m_limits.board_temperature_limit)
    m_overheated = true;
  else if (m_state.board_temperature < m_limits.board_temperature_limit - board_hysteresis)
    m_overheated = false;
  update_faults_and_leds();
}

void HBridgeModel::step_port(HBridgePortState& port, int index, double dt, bool outputs_allowed) {
  // A trip holds until the port is commanded off, unless the short that caused it is still there.
  const bool shorted = index == 0 && m_disturbance == Disturbance::OVERCURRENT;
  // A trip clears once the port is commanded to Coast or to zero duty, so Brake with a positive
  // duty keeps it. Port 1 stays tripped while the short lasts.
  if (port.trip != PortTrip::NONE && !shorted &&
      (port.commanded == PortDirection::Coast || port.commanded_duty <= 0.0))
    port.trip = PortTrip::NONE;

  // A closed limit switch stops the port only when the limits say it should.
  const bool stopped_by_switch = port.limit_switch && m_limits.limit_switch_stops;
  const bool enabled = outputs_allowed && port.trip == PortTrip::NONE && !stopped_by_switch;
  const PortDirection target = enabled ? port.commanded : PortDirection::Coast;

  if (driving(target)) {
    // Reversing runs the duty down to zero before the bridge changes over.
    if (driving(port.direction) && port.direction != target && port.duty > 0.0) {
      port.duty = ramp(port.duty, 0.0, dt, m_limits.ramp_down);
    } else {
      port.direction = target;
      // Rising duty uses the ramp-up time and falling duty the ramp-down time.
      const double rate = port.commanded_duty > port.duty ? m_limits.ramp_up : m_limits.ramp_down;
      port.duty = ramp(port.duty, port.commanded_duty, dt, rate);
    }
  } else {
    // Brake and Coast drop the duty at once; the current then decays with the brake or coast time
    // constant.
    port.direction = target;
    port.duty = 0.0;
  }

  const double sign = port.direction == PortDirection::Reverse ? -1.0 : 1.0;
  // Signed by direction: 50 % at 24 V gives 0.5 × 24 / 1.2 = 10 A, and Reverse gives −10 A.
  const double target_current =
      driving(port.direction) ? sign * port.duty / 100.0 * m_state.supply_voltage / load_resistance
                              : 0.0;
  const double tau = driving(port.direction)                  ? driven_tau
                     : port.direction == PortDirection::Brake ? brake_tau
                                                              : coast_tau;
  port.current = settle(port.current, target_current, dt, tau);
  if (target_current != 0.0) port.current += noise(current_noise);
  // Snaps a decaying current to zero below 1 mA, so an idle port reads exactly 0.
  if (target_current == 0.0 && std::abs(port.current) < 0.001) port.current = 0.0;

  // Counts only while the port is enabled and commanded to drive at 100 %; anything else resets
  // the count. Passing `full_duty_trip_seconds` trips the port and records the current at that
  // moment.
  const bool at_full_duty = enabled && driving(port.commanded) && port.commanded_duty >= 100.0;
  port.full_duty_seconds = at_full_duty ? port.full_duty_seconds + dt : 0.0;
  if (port.full_duty_seconds > full_duty_trip_seconds) {
    port.trip = PortTrip::SOFTWARE_OVERCURRENT;
    port.full_duty_seconds = 0.0;
    m_trip_current[index] = port.current;
  }

  // A port at 20 A settles towards 27 + 0.15 × 400 = 87 °C.
  const double port_target = ambient + 2.0 + port_heating * port.current * port.current;
  port.temperature = settle(port.temperature, port_target, dt, port_thermal_tau);
}

std::vector<HBridgeModel::ActiveFault> HBridgeModel::active_faults() const {
  std::vector<ActiveFault> faults;
  // Order matters: the first fault sets the reported code and mode. Hardware trips on all ports
  // come first, then software trips, then temperature, supply and communication faults. The
  // instance is the port number and the data is the trip current in mA.
  for (auto trip : {PortTrip::HARDWARE_OVERCURRENT, PortTrip::SOFTWARE_OVERCURRENT})
    for (int i = 0; i < port_count; ++i)
      if (m_state.ports[i].trip == trip)
        faults.push_back({FaultCode::FC_IO_OUTPUT_FAULT,
                          trip == PortTrip::HARDWARE_OVERCURRENT
                              ? FailureMode::FM_CURRENT_CRITICAL_HIGH
                              : FailureMode::FM_CURRENT_WARN_HIGH,
                          static_cast<uint32_t>(i + 1), milli(m_trip_current[i]), true});
  const double board = m_state.board_temperature;
  // Board temperature in tenths of a degree, with negatives clamped to 0: 86.37 °C gives 864.
  const auto tenths = static_cast<uint32_t>(std::lround(std::max(board, 0.0) * 10.0));
  // Overheat is critical; within 10 °C below the limit it is only a warning.
  if (m_overheated)
    faults.push_back(
        {FaultCode::FC_SYS_TEMP, FailureMode::FM_TEMPERATURE_CRITICAL_HIGH, 0, tenths, true});
  else if (board > m_limits.board_temperature_limit - board_warning_margin)
    faults.push_back(
        {FaultCode::FC_SYS_TEMP, FailureMode::FM_TEMPERATURE_WARN_HIGH, 0, tenths, false});
  const double supply = m_state.supply_voltage;
  // Supply faults carry the voltage in mV.
  if (supply > m_limits.supply_high)
    faults.push_back(
        {FaultCode::FC_SYS_VSUPPLY, FailureMode::FM_VOLTAGE_WARN_HIGH, 0, milli(supply), false});
  else if (supply < m_limits.supply_low)
    faults.push_back(
        {FaultCode::FC_SYS_VSUPPLY, FailureMode::FM_VOLTAGE_WARN_LOW, 0, milli(supply), false});
  if (m_invalid_command)
    faults.push_back({FaultCode::FC_COMM_CONTROL, FailureMode::FM_DATA_INVALID, 0, 0, false});
  if (m_timed_out)
    faults.push_back({FaultCode::FC_COMM_CONTROL, FailureMode::FM_TIMEOUT, 0, 0, false});
  return faults;
}

void HBridgeModel::update_faults_and_leds() {
  auto faults = active_faults();
  auto same = [](const ActiveFault& a, const ActiveFault& b) {
    return a.code == b.code && a.mode == b.mode && a.instance == b.instance;
  };
  // A fault counts as new when no previous fault matches its code, mode and instance; a change in
  // its data alone raises no event. A fault that clears and returns raises a new one.
  for (const auto& fault : faults)
    if (std::none_of(m_previous_faults.begin(), m_previous_faults.end(),
                     [&](const ActiveFault& p) { return same(p, fault); }))
      m_events.push_back({fault.code, fault.mode, fault.instance, fault.data});

  m_state.fault_code = faults.empty() ? FaultCode::FC_NONE : faults.front().code;
  m_state.failure_mode = faults.empty() ? FailureMode::FM_NONE : faults.front().mode;
  const bool critical =
      std::any_of(faults.begin(), faults.end(), [](const auto& f) { return f.critical; });
  // Red when any fault is critical (any port trip, or overheat), green with no faults, yellow
  // otherwise.
  m_state.status_led = critical         ? LedColour::red
                       : faults.empty() ? LedColour::green
                                        : LedColour::yellow;
  // Green while commands arrive, yellow after a timeout, off before the first command.
  m_state.com_led = m_state.control_active ? LedColour::green
                    : m_timed_out          ? LedColour::yellow
                                           : LedColour::off;
  for (auto& port : m_state.ports) {
    // Red on a trip, white when braking, green forward or orange reverse while the duty is above
    // 0, otherwise off.
    if (port.trip != PortTrip::NONE)
      port.led = LedColour::red;
    else if (port.direction == PortDirection::Brake)
      port.led = LedColour::white;
    else if (driving(port.direction) && port.duty > 0.0)
      port.led = port.direction == PortDirection::Forward ? LedColour::green : LedColour::orange;
    else
      port.led = LedColour::off;
  }
  // Kept for the next call to compare against.
  m_previous_faults = std::move(faults);
}

}  // namespace corvel::sim
