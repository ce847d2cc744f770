// corvel-sim's command line: what each accepted form means, and the exact texts of refusals.
#include "simd/sim_options.h"

#include <gtest/gtest.h>

namespace corvel::simd {
namespace {

// Unwraps a successful parse. On a SimExit it marks the test failed with the refusal text and
// returns a default SimOptions, so the remaining expectations still run instead of std::get
// throwing.
SimOptions parsed(const std::vector<std::string>& args) {
  auto result = parse_sim_options(args);
  if (auto* exit = std::get_if<SimExit>(&result)) {
    ADD_FAILURE() << exit->err;
    return {};
  }
  return std::get<SimOptions>(result);
}

TEST(SimOptions, DefaultsServeVcan0OnLoopback) {
  const auto options = parsed({});
  EXPECT_EQ(options.listen.host, "127.0.0.1");
  EXPECT_EQ(options.listen.port, 29536);
  EXPECT_EQ(options.buses, std::vector<std::string>{"vcan0"});
  EXPECT_TRUE(options.devices.empty());
  EXPECT_EQ(options.max_clients, 16);
  EXPECT_FALSE(options.verbose);
}

// The first --node comes before any --bus, so it lands on the default vcan0. After "--bus can7",
// both later devices go to can7, and the added bus is appended after vcan0. Address 100 on two
// different buses is accepted; a repeat on one bus is refused in the next test.
TEST(SimOptions, DevicesSitOnTheBusNamedBeforeThem) {
  const auto options = parsed({"--node", "100", "--listen=[::1]:0", "--bus", "can7", "--node=5",
                               "--node", "100", "--max-clients", "3", "-v"});
  EXPECT_EQ(options.listen.host, "::1");
  EXPECT_EQ(options.listen.port, 0);
  EXPECT_EQ(options.buses, (std::vector<std::string>{"vcan0", "can7"}));
  EXPECT_EQ(options.devices, (std::vector<DeviceSpec>{{DeviceKind::NODE, 100, "vcan0"},
                                                      {DeviceKind::NODE, 5, "can7"},
                                                      {DeviceKind::NODE, 100, "can7"}}));
  EXPECT_EQ(options.max_clients, 3);
  EXPECT_TRUE(options.verbose);
  EXPECT_EQ(parsed({"--listen", ":4000"}).listen.host, "127.0.0.1");
  // Devices keep command-line order whatever their kind, and each one is placed on vcan0 when no
  // --bus precedes it.
  EXPECT_EQ(parsed({"--hbridge", "208", "--bootloader", "128", "--node", "100"}).devices,
            (std::vector<DeviceSpec>{{DeviceKind::HBRIDGE, 208, "vcan0"},
                                     {DeviceKind::BOOTLOADER, 128, "vcan0"},
                                     {DeviceKind::NODE, 100, "vcan0"}}));
}

// Every refusal exits with status 2, writes nothing to out, and puts one reason line plus a hint
// on err. "254" and "0x10" are both refused, so addresses are decimal and at most 253.
TEST(SimOptions, BadCommandLinesExitWithStatus2AndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--node"}, "--node needs an address from 0 to 253"},
      {{"--node", "254"}, "--node needs an address from 0 to 253"},
      {{"--node", "0x10"}, "--node needs an address from 0 to 253"},
      {{"--node", "7", "--hbridge", "7"}, "address 7 is taken twice on vcan0"},
      {{"--bootloader", "x"}, "--bootloader needs an address from 0 to 253"},
      {{"--listen", "host:"}, "invalid listen address 'host:': expected HOST:PORT"},
      {{"--listen"}, "--listen needs HOST:PORT"},
      {{"--bus", "a b"},
       "invalid bus name 'a b': letters, digits, '_', '-' and '.' only, at most 64"},
      {{"--max-clients", "0"}, "--max-clients needs a number from 1 to 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = parse_sim_options(c.args);
    auto* exit = std::get_if<SimExit>(&result);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 2);
    EXPECT_EQ(exit->out, "");
    // The reason is prefixed with "corvel-sim: " and followed by a second line pointing to --help.
    EXPECT_EQ(exit->err, std::string("corvel-sim: ") + c.message + "\nTry 'corvel-sim --help'.\n");
  }
  // -h wins even after valid options: status 0, with the usage text on out rather than err.
  auto help = parse_sim_options({"--node", "1", "-h"});
  ASSERT_TRUE(std::holds_alternative<SimExit>(help));
  EXPECT_EQ(std::get<SimExit>(help).status, 0);
  EXPECT_EQ(std::get<SimExit>(help).out, sim_usage());
}

}  // namespace
}  // namespace corvel::simd
