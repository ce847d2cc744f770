// Opening buses by name, detection, and the interfaces that cannot open on this machine.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "canio/errors.h"
#include "canio/interfaces.h"
#include "canio/interfaces/socketcan_bus.h"
#include "canio/interfaces/udp_multicast_bus.h"
#include "canio/interfaces/virtual_bus.h"
#include "fake_bus.h"
#include "support/process.h"

namespace corvel::canio {
namespace {

using namespace std::chrono_literals;

// Exercises open_bus, available_interfaces and detect_available_configs by interface name, plus
// the SocketCAN helpers for listing interfaces and following error frames. open_error opens a bus
// at 250000 bit/s and returns the CanInitializationError text, or "no error" if the open succeeds,
// so each failure compares as one string. Interfaces that need hardware or another platform must
// fail with a clear message, the virtual bus must connect two handles on one channel, and
// detection must list only what exists.
std::string open_error(const std::string& interface, const std::string& channel) {
  try {
    open_bus(interface, channel, 250000);
  } catch (const CanInitializationError& e) {
    return e.what();
  }
  return "no error";
}

// The list is compared in order, so that order is part of what available_interfaces() returns.
TEST(Interfaces, ThisPlatformOffersTheLinuxSet) {
  const std::vector<std::string> expected = {"kvaser", "udp_multicast", "virtual", "socketcan", "socketcand"};
  EXPECT_EQ(available_interfaces(), expected);
}

TEST(Interfaces, NamesThatCannotOpenGiveClearErrors) {
  struct Case { const char* interface; const char* channel; const char* text; };
  const Case cases[] = {
      {"nonsense", "x", "Unknown CAN interface 'nonsense'"},
      {"", "x", "Unknown CAN interface ''"},
      {"pcan", "PCAN_USBBUS1", "CAN interface 'pcan' is only available on Windows"},
      {"vector", "0", "CAN interface 'vector' is only available on Windows"},
      {"kvaser", "0", "Kvaser CANlib is not available on this platform"},
      {"udp_multicast", "192.168.1.1", "Invalid udp_multicast channel '192.168.1.1': not a multicast address"},
      {"udp_multicast", "not an address", "Invalid udp_multicast channel 'not an address': not a multicast address"},
      {"socketcan", "", "Could not open socketcan channel '': not a network interface name"},
      {"socketcand", "", "Invalid socketcand channel '': expected <bus>@<host>:<port>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface);
    EXPECT_EQ(open_error(c.interface, c.channel), c.text);
  }
}

TEST(Interfaces, SocketcanOpenFailsClearlyOnAKernelWithoutCan) {
  // These machines' kernels have no CAN protocol family; with one, can0 does not exist here.
  try {
    open_bus("socketcan", "can0", 250000);
    ADD_FAILURE() << "no error";
  } catch (const CanInitializationError& e) {
    const std::string text = e.what();
    // Two outcomes pass: without the protocol family the code is EAFNOSUPPORT or EPROTONOSUPPORT
    // and the text ends with strerror of it; otherwise the text must start with the
    // no-such-interface wording, checked by rfind at position 0.
    const bool no_family = e.error_code() == EAFNOSUPPORT || e.error_code() == EPROTONOSUPPORT;
    if (no_family) {
      EXPECT_EQ(text, "Could not open socketcan channel 'can0': this kernel has no SocketCAN support: " +
                          std::string(strerror(e.error_code())));
    } else {
      EXPECT_EQ(text.rfind("Could not open socketcan channel 'can0': no such network interface", 0), 0u) << text;
    }
  }
}

TEST(Interfaces, VirtualBusOpensByNameAndDetectionListsChannelsInUse) {
  auto a = open_bus("virtual", "if_virtual", 500000);
  // The two handles use different bit rates yet share channel if_virtual, so the bit rate does not
  // separate virtual buses, and the channel in use then appears in detection.
  auto b = open_bus("virtual", "if_virtual", 250000);
  a->send(testing::make_frame(0x42, {1}, false));
  auto got = b->recv(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->arbitration_id, 0x42u);
  const auto configs = detect_available_configs("virtual");
  EXPECT_NE(std::find(configs.begin(), configs.end(), BusConfig{"virtual", "if_virtual"}), configs.end());
}

TEST(Interfaces, DetectionOfInterfacesWithoutDevicesIsEmpty) {
  EXPECT_TRUE(detect_available_configs("kvaser").empty());
  EXPECT_TRUE(detect_available_configs("nonsense").empty());
  EXPECT_TRUE(detect_available_configs("pcan").empty());
  const std::vector<BusConfig> groups = {{"udp_multicast", UdpMulticastBus::default_group_ipv6},
                                         {"udp_multicast", UdpMulticastBus::default_group_ipv4}};
  // udp_multicast reports its two default groups, IPv6 first, with no device needed.
  EXPECT_EQ(detect_available_configs("udp_multicast"), groups);
}

TEST(SocketCan, DetectionListsCanNetworkInterfacesOnly) {
  corvel::testing::TempDir net;
  // Each entry becomes a directory holding a type file; only the two whose type is 280 are
  // returned, sorted by name although can1 was created first, and a missing directory yields an
  // empty list rather than an error.
  const std::pair<const char*, const char*> links[] = {{"can1", "280"}, {"eth0", "1"}, {"can0", "280"}, {"lo", "772"}};
  for (auto [name, type] : links) {
    std::filesystem::create_directory(std::filesystem::path(net.path()) / name);
    std::ofstream(std::filesystem::path(net.path()) / name / "type") << type << "\n";
  }
  EXPECT_EQ(detect_socketcan_interfaces(net.path()), (std::vector<std::string>{"can0", "can1"}));
  EXPECT_TRUE(detect_socketcan_interfaces(net.path() + "/missing").empty());
  // This machine has no CAN interfaces.
  EXPECT_TRUE(detect_available_configs("socketcan").empty());
}

TEST(SocketCan, ErrorFramesMoveTheBusState) {
  // Builds an error frame with the error classes in arbitration_id and the controller detail in
  // data[1].
  auto error_frame = [](uint32_t classes, uint8_t controller) {
    Message frame;
    frame.is_error_frame = true;
    frame.arbitration_id = classes;
    frame.dlc = 8;
    frame.data[1] = controller;
    return frame;
  };
  struct Case { const char* name; BusState before; Message frame; BusState after; };
  const Case cases[] = {
      {"bus-off", BusState::ErrorActive, error_frame(0x40, 0), BusState::BusOff},
      {"restarted", BusState::BusOff, error_frame(0x100, 0), BusState::ErrorActive},
      {"rx passive", BusState::ErrorActive, error_frame(0x04, 0x10), BusState::ErrorPassive},
      {"tx passive", BusState::ErrorActive, error_frame(0x04, 0x20), BusState::ErrorPassive},
      {"back to active", BusState::ErrorPassive, error_frame(0x04, 0x40), BusState::ErrorActive},
      {"warning only", BusState::ErrorPassive, error_frame(0x04, 0x04), BusState::ErrorPassive},
      {"no ack", BusState::ErrorActive, error_frame(0x20, 0), BusState::ErrorActive},
  };
  // Class 0x40 gives BusOff and 0x100 returns to ErrorActive; class 0x04 defers to the controller
  // byte, where 0x10 and 0x20 give ErrorPassive, 0x40 gives ErrorActive and 0x04 leaves the state;
  // class 0x20 alone changes nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state_after_error_frame(c.before, c.frame), c.after);
  }
  // to_string returns a C string, so it is compared by content with EXPECT_STREQ.
  EXPECT_STREQ(to_string(BusState::ErrorPassive), "error-passive");
}

}  // namespace
}  // namespace corvel::canio
