// The H-bridge physics alone, stepped by hand: seeded noise, the duty ramp through a reversal, the
// limit switch, refused commands and the fault events the history is built from.
#include "sim/hbridge_model.h"

#include <gtest/gtest.h>

namespace corvel::sim {
namespace {

using hbridge::FailureMode;
using hbridge::FaultCode;
using D = PortDirection;

// Port 2 sits at index 1; the other three ports coast.
std::array<D, 4> only_port2(D d) {
  return {D::Coast, d, D::Coast, D::Coast};
}
std::array<double, 4> duty2(double duty) {
  return {0, duty, 0, 0};
}

// Steps the model from `from` to `to` in 10 ms steps.
double run(HBridgeModel& model, double from, double to) {
  // The 1e-9 margin absorbs the rounding of repeated 0.01 additions, and std::min makes the last
  // step land exactly on `to`; run(m, 0.0, 0.1) takes ten steps.
  for (double t = from; t < to - 1e-9;) {
    t = std::min(to, t + 0.01);
    model.advance(t);
  }
  return to;
}

TEST(HBridgeModel, OneSeedGivesOneSequence) {
  // Models a and b share seed 7 and must match exactly, while c, seeded 8, must differ.
  HBridgeModel a(7), b(7), c(8);
  for (auto* m : {&a, &b, &c}) {
    m->advance(0.0);
    m->command(only_port2(D::Forward), duty2(60), 0.0);
    run(*m, 0.0, 1.0);
  }
  EXPECT_EQ(a.state().supply_voltage, b.state().supply_voltage);
  EXPECT_EQ(a.state().ports[1].current, b.state().ports[1].current);
  EXPECT_NE(a.state().supply_voltage, c.state().supply_voltage);
}

TEST(HBridgeModel, ReversingRunsTheDutyDownFirst) {
  HBridgeModel m(1, HBridgeLimits{.command_timeout = 0});
  m.advance(0.0);
  m.command(only_port2(D::Forward), duty2(100), 0.0);
  run(m, 0.0, 0.1);
  EXPECT_NEAR(m.state().ports[1].duty, 50.0, 0.01) << "100 % takes 0.2 s to reach";
  run(m, 0.1, 0.5);
  EXPECT_GT(m.state().ports[1].current, 19.0);

  m.command(only_port2(D::Reverse), duty2(100), 0.5);
  run(m, 0.5, 0.55);
  // Fifty milliseconds into the reversal the duty is still ramping down from 100 %, so the port
  // has not switched direction yet.
  EXPECT_EQ(m.state().ports[1].direction, D::Forward);
  EXPECT_NEAR(m.state().ports[1].duty, 50.0, 0.01) << "0.1 s from 100 % to 0";
  run(m, 0.55, 1.0);
  EXPECT_EQ(m.state().ports[1].direction, D::Reverse);
  // Reverse gives negative current of about the same size as Forward at full duty.
  EXPECT_LT(m.state().ports[1].current, -19.0);
  EXPECT_EQ(m.state().ports[1].led, LedColour::orange);

  m.command(only_port2(D::Brake), duty2(0), 1.0);
  run(m, 1.0, 1.5);
  EXPECT_EQ(m.state().ports[1].current, 0.0);
  EXPECT_EQ(m.state().ports[1].led, LedColour::white);
}

TEST(HBridgeModel, ClosedLimitSwitchStopsThePort) {
  HBridgeModel m(1, HBridgeLimits{.command_timeout = 0});
  m.advance(0.0);
  m.command(only_port2(D::Forward), duty2(50), 0.0);
  // Switch number 2 belongs to the port at index 1 of state().ports.
  m.set_limit_switch(2, true);
  run(m, 0.0, 0.5);
  EXPECT_TRUE(m.state().ports[1].limit_switch);
  EXPECT_EQ(m.state().ports[1].direction, D::Coast);
  EXPECT_EQ(m.state().ports[1].current, 0.0);
  m.set_limit_switch(2, false);
  run(m, 0.5, 1.0);
  // Once the switch opens, the Forward command at 50 % resumes and draws about half the more than
  // 19 A seen at 100 %.
  EXPECT_NEAR(m.state().ports[1].current, 10.0, 0.2);
}

TEST(HBridgeModel, DutyOutsideItsRangeIsRefusedAndReported) {
  HBridgeModel m(1);
  m.advance(0.0);
  m.command(only_port2(D::Forward), duty2(30), 0.0);
  // 100.1 is just over the 100 % limit; the refused command leaves the commanded direction as it
  // was and sets a data-invalid fault.
  EXPECT_FALSE(m.command(only_port2(D::Reverse), duty2(100.1), 0.05));
  EXPECT_EQ(m.state().ports[1].commanded, D::Forward);
  EXPECT_EQ(m.state().fault_code, FaultCode::FC_COMM_CONTROL);
  EXPECT_EQ(m.state().failure_mode, FailureMode::FM_DATA_INVALID);
  // The next valid command clears the fault code.
  EXPECT_TRUE(m.command(only_port2(D::Forward), duty2(30), 0.1));
  EXPECT_EQ(m.state().fault_code, FaultCode::FC_NONE);
}

TEST(HBridgeModel, EachFaultIsReportedOnceAsItBecomesActive) {
  HBridgeModel m(1, HBridgeLimits{.command_timeout = 0});
  m.advance(0.0);
  m.command(only_port2(D::Forward), duty2(100), 0.0);
  // Full duty held for 5.5 s produces exactly one high-current warning for port 2.
  run(m, 0.0, 5.5);
  auto events = m.take_fault_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, FaultCode::FC_IO_OUTPUT_FAULT);
  EXPECT_EQ(events[0].mode, FailureMode::FM_CURRENT_WARN_HIGH);
  EXPECT_EQ(events[0].instance, 2u) << "the port";
  EXPECT_NEAR(events[0].data, 19670, 100) << "the current in mA, the supply sagging under it";
  run(m, 5.5, 6.0);
  EXPECT_TRUE(m.take_fault_events().empty()) << "a fault that stays active is not reported again";

  // Undervoltage raises its own event while the output fault stays the reported fault_code.
  m.set_disturbance(Disturbance::UNDERVOLTAGE);
  run(m, 6.0, 6.1);
  events = m.take_fault_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].mode, FailureMode::FM_VOLTAGE_WARN_LOW);
  EXPECT_NEAR(events[0].data, 8000, 100) << "the supply in mV";
  EXPECT_EQ(m.state().fault_code, FaultCode::FC_IO_OUTPUT_FAULT) << "the trip ranks first";
}

}  // namespace
}  // namespace corvel::sim
