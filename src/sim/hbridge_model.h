#pragma once
// The physics of a simulated 58207 H-bridge module, without any CAN: four ports that follow their
// commanded direction and duty cycle through a duty ramp into resistive loads, a supply whose
// voltage sags with the load and carries noise, output-stage and board temperatures that rise with
// the current, LEDs, and the module's protections: a port driven at 100 % for more than 5 s trips
// (software overcurrent), an overheated board switches every output off, the supply is watched
// against its limits and the outputs stop when control messages stop arriving.
//
// Time is given by the caller (advance(now) in seconds, any monotonic origin); the noise comes
// from a seeded generator, so one seed and one sequence of calls always give the same values.
// Not thread-safe: its owner serialises calls.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "hbridge/fault.h"

namespace corvel::sim {

// The direction labels of the module's CAN database, in their raw order.
enum class PortDirection : uint8_t { Coast = 0, Forward = 1, Reverse = 2, Brake = 3 };
std::string_view direction_label(PortDirection direction);
std::optional<PortDirection> direction_from_label(std::string_view label);

// LED colours, named by the labels of the database's LED value tables.
enum class LedColour : uint8_t { off, green, yellow, red, orange, blue, white };
std::string_view led_label(LedColour colour);

// What a named fault of the simulated module does to its physics.
enum class Disturbance : uint8_t {
  NONE,
  OVERCURRENT,      // port 1's load shorts: the port trips at once (hardware overcurrent)
  UNDERVOLTAGE,     // the supply drops below its low limit
  OVERVOLTAGE,      // the supply rises above its high limit
  OVERTEMPERATURE,  // the board heats past its limit; every output is switched off
};

// Why a port is switched off against its command. A trip holds until the port is commanded to
// Coast or to a duty of 0.
enum class PortTrip : uint8_t { NONE, SOFTWARE_OVERCURRENT, HARDWARE_OVERCURRENT };

struct HBridgePortState {
  PortDirection commanded = PortDirection::Coast;
  double commanded_duty = 0.0;                     // percent
  PortDirection direction = PortDirection::Coast;  // what the bridge does
  double duty = 0.0;                               // applied duty cycle, percent, after the ramp
  double current = 0.0;                            // A; negative in reverse
  double temperature = 0.0;                        // °C, output stage
  bool limit_switch = false;                       // closed
  PortTrip trip = PortTrip::NONE;
  double full_duty_seconds = 0.0;  // how long the port has been driven at 100 % without a break
  LedColour led = LedColour::off;
};

struct HBridgeState {
  double supply_voltage = 0.0;     // V at the module
  double board_temperature = 0.0;  // °C
  double total_current = 0.0;      // A, module and every output
  std::array<HBridgePortState, 4> ports{};
  hbridge::FaultCode fault_code = hbridge::FaultCode::FC_NONE;
  hbridge::FailureMode failure_mode = hbridge::FailureMode::FM_NONE;
  LedColour status_led = LedColour::green;
  LedColour com_led = LedColour::off;
  bool control_active = false;  // control messages are arriving within the command timeout
};

// One fault as it becomes active, for the fault history: the port number (1 to 4) or 0 as
// instance, and fault-specific data (the current in mA, the voltage in mV or the temperature in
// tenths of °C).
struct HBridgeFaultEvent {
  hbridge::FaultCode code;
  hbridge::FailureMode mode;
  uint32_t instance = 0;
  uint32_t data = 0;
};

// The module settings the model obeys; the defaults are those of the parameter database.
struct HBridgeLimits {
  double supply_low = 9.0;                 // V, warning
  double supply_high = 32.0;               // V, warning
  double board_temperature_limit = 125.0;  // °C: outputs off above, warning 10 °C below
  double command_timeout = 0.5;  // s without control messages until the outputs stop; 0: never
  double ramp_up = 0.2;          // s from 0 to 100 % duty
  double ramp_down = 0.1;        // s from 100 % to 0
  bool limit_switch_stops = true;
};

class HBridgeModel {
 public:
  static constexpr int port_count = 4;
  static constexpr double full_duty_trip_seconds = 5.0;

  explicit HBridgeModel(uint32_t seed, HBridgeLimits limits = {});

  // Moves the physics on to `now`; the first call only sets the start. Going back does nothing.
  void advance(double now);
  // A control message arrived at `now`: every port gets its direction and duty (percent, 0 to 100).
  // Returns false, and takes nothing over, when a duty lies outside 0 to 100 (the module reports
  // an invalid command until the next good one).
  bool command(const std::array<PortDirection, 4>& directions, const std::array<double, 4>& duties,
               double now);
  void set_disturbance(Disturbance disturbance) { m_disturbance = disturbance; }
  void set_limit_switch(int port, bool closed);  // port 1 to 4
  void set_limits(const HBridgeLimits& limits) { m_limits = limits; }
  // Clears what is latched: tripped ports re-arm and the control faults go; a fault whose cause is
  // still there becomes active, and is reported, again.
  void clear_faults();

  const HBridgeState& state() const { return m_state; }
  // Faults that became active since the last call, oldest first.
  std::vector<HBridgeFaultEvent> take_fault_events();

 private:
  struct ActiveFault {
    hbridge::FaultCode code;
    hbridge::FailureMode mode;
    uint32_t instance;
    uint32_t data;
    bool critical;
  };

  void step(double dt);
  void step_port(HBridgePortState& port, int index, double dt, bool outputs_allowed);
  std::vector<ActiveFault> active_faults() const;
  void update_faults_and_leds();
  double noise(double amplitude);  // uniform in ±amplitude

  HBridgeLimits m_limits;
  std::mt19937 m_random;
  HBridgeState m_state;
  Disturbance m_disturbance = Disturbance::NONE;
  std::optional<double> m_time;          // of the last advance
  std::optional<double> m_last_command;  // time of the last good control message
  bool m_timed_out = false;              // control stopped after it had started
  bool m_invalid_command = false;
  bool m_overheated = false;               // outputs off until the board has cooled a little
  std::array<double, 4> m_trip_current{};  // A, what each port carried when it last tripped
  std::vector<ActiveFault> m_previous_faults;
  std::vector<HBridgeFaultEvent> m_events;
};

}  // namespace corvel::sim
