// The J1939 service in-process: a real engine with the CAN and J1939 plug-ins, a virtual bus on a
// channel of the test's own, simulated nodes from src/sim and a tool-side bus that sees and sends
// raw frames.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>

#include "can/can_bus.h"
#include "can/signals.h"
#include "engine/settings.h"
#include "j1939/memaccess/dm15.h"
#include "j1939/name.h"
#include "j1939/service/j1939_signals.h"
#include "j1939/service/key_settings.h"
#include "j1939/tp/tp_cm.h"
#include "j1939/tp/tp_dt.h"
#include "j1939_test_engine.h"
#include "sim/sim_host.h"
#include "sim/sim_j1939_node.h"
#include "support/signal_spy.h"

namespace corvel::j1939 {
namespace {

using testing::frame;
using testing::J1939TestEngine;
using testing::payload;
using corvel::testing::SignalSpy;
using Bytes = std::vector<uint8_t>;

// Request PGN (PF 0xEA) at priority 6, addressed to node 0 from address 39, the service's default
// address.
constexpr uint32_t REQUEST_TO_0 = 0x18EA0027;

// Builds a simulated node at the given address. Its NAME identity is 1000 + address, so each
// node's NAME differs, and its TP interval is set to 0.001.
std::shared_ptr<sim::SimJ1939Node> node_at(int address) {
  auto node = std::make_shared<sim::SimJ1939Node>("node" + std::to_string(address), address,
                                                  NAME({.identity = static_cast<int64_t>(1000 + address)}));
  node->set_tp_interval(0.001);
  return node;
}

// Byte i is i*7+3 mod 256, e.g. 3, 10, 17, so neighbouring bytes differ and a shifted packet shows
// in the reassembled data.
Bytes counting(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

// Reads the whole file. A file that cannot be opened gives an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- settings, choices, secrets ----

TEST(J1939Service, SettingsDefaultsAndTheChoiceSheet) {
  J1939TestEngine t;
  ASSERT_TRUE(t.service);
  EXPECT_EQ(t.service->path(), "j1939/0");
  EXPECT_EQ(t.service->attr<int64_t>("address"), 39);
  EXPECT_EQ(t.service->attr<bool>("send_address_claim"), false);
  // 2097151 is 0x1FFFFF; the address claim test below sees it on the wire as FF FF 1F.
  EXPECT_EQ(t.service->attr<int64_t>("name64"), 2097151);
  EXPECT_EQ(t.service->attr<int64_t>("tx_priority"), 4);
  // Without a stored value, the secret equals the one in a default-constructed KeyConstants.
  EXPECT_EQ(t.service->key_constants().key_secret, KeyConstants{}.key_secret);

  // The sheet exists only after this call. Its entries come in a fixed order, all on the General
  // page.
  t.service->register_choice_sheet();
  auto sheet = t.engine->lookup_as<ChoiceSheet>("choices/J1939");
  ASSERT_TRUE(sheet);
  std::vector<std::string> attrs, labels;
  for (const auto& d : sheet->entries()) {
    attrs.push_back(d->attr);
    labels.push_back(d->label.value_or(""));
    EXPECT_EQ(d->page, "General");
  }
  EXPECT_EQ(attrs, (std::vector<std::string>{"tx_priority", "address", "send_address_claim", "name64"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Transmit priority", "CA Address", "Claim address", "NAME data"}));
  // Entry 0 is tx_priority, and its display labels run from "0: Highest" to "7: Lowest".
  const auto& priority = *sheet->entries()[0];
  EXPECT_EQ(priority.display.front(), "0: Highest");
  EXPECT_EQ(priority.display.back(), "7: Lowest");
  EXPECT_EQ(priority.section, "Transmission");
  EXPECT_EQ(sheet->entries()[3]->section, "Address Claiming");
}

TEST(J1939Service, StoredSettingsAreRead) {
  // Settings passed to the test engine act as stored ones and are read when the service starts.
  J1939TestEngine t({{"address", Value(int64_t{42})}, {"key_secret", Value(int64_t{12345})}});
  EXPECT_EQ(t.service->address(), 42);
  EXPECT_EQ(t.service->key_constants().key_secret, 12345u);
}

TEST(J1939Service, KeyConstantsAreSecretInListingEchoAndExport) {
  J1939TestEngine t;
  t.line("!set -p j1939/0 key_secret 4242");
  t.line("!set -p j1939/0 address 40");
  t.line("set -p j1939/0");
  // The key setting still takes its value; only what is printed and exported hides it.
  EXPECT_EQ(t.service->key_constants().key_secret, 4242u);
  EXPECT_EQ(t.service->address(), 40);
  EXPECT_TRUE(t.console_has("set -p j1939/0 key_secret (secret)"));
  EXPECT_TRUE(t.console_has("set -p j1939/0 address 40"));
  // The listing shows each name in key_setting_names as (secret); no console line holds 4242.
  for (const char* name : key_setting_names) EXPECT_TRUE(t.console_has(std::string("\"") + name + "\" := (secret)")) << name;
  EXPECT_TRUE(t.console_has("\"address\" := 40"));
  for (const auto& l : t.console()) EXPECT_EQ(l.find("4242"), std::string::npos) << l;

  // The profile keeps them; an export leaves them out and says so.
  t.line("flush");
  // The profile written by flush keeps the real value.
  const std::string profile = file_text(t.m_dir.path() + "/Corvel.cfg");
  EXPECT_NE(profile.find("key_secret = 4242"), std::string::npos) << profile;
  corvel::testing::TempDir out;
  t.line("setting_export " + out.path());
  ASSERT_TRUE(t.console_has("Persistent settings exported to"));
  EXPECT_TRUE(t.console_has("Secret settings left out of the export: j1939/0: key_level_multiplier"));
  std::string exported;
  // The text of the last file found is kept; the export writes one file into the new directory.
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) exported = file_text(entry.path());
  EXPECT_NE(exported.find("[j1939/0]"), std::string::npos) << exported;
  EXPECT_NE(exported.find("address = 40"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("key_"), std::string::npos) << exported;
}

// ---- address claims ----

TEST(J1939Service, ConnectingClaimsTheAddressWhenAsked) {
  // Address claim PGN (PF 0xEE) to the global address from 39. Its payload is name64 0x1FFFFF, low
  // byte first: FF FF 1F 00 00 00 00 00.
  J1939TestEngine t({{"send_address_claim", Value(true)}});
  t.connect();
  auto claim = t.next_frame_id(0x18EEFF27);
  ASSERT_TRUE(claim);
  EXPECT_EQ(payload(*claim), (Bytes{0xFF, 0xFF, 0x1F, 0, 0, 0, 0, 0}));
  // A job named j1939 is scheduled only while the bus is connected; can stop removes it.
  EXPECT_TRUE(t.engine->scheduler().has_name("j1939"));
  t.line("can stop");
  EXPECT_FALSE(t.service->connected());
  EXPECT_FALSE(t.engine->scheduler().has_name("j1939"));
}

TEST(J1939Service, NoClaimUnlessAsked) {
  J1939TestEngine t;
  t.connect();
  t.service->request_pgn(J1939_PGN_SOFT, 0);  // something the service does send, as a handshake
  ASSERT_TRUE(t.next_frame_id(REQUEST_TO_0));
  // Every frame up to the request has been seen, so a claim sent on connecting would be among
  // them.
  for (const auto& f : t.seen) EXPECT_NE(f.arbitration_id, 0x18EEFF27u);
}

TEST(J1939Service, ReceivedClaims) {
  J1939TestEngine t;
  SignalSpy<NAME, int> claims(*t.engine, j1939_claim);
  SignalSpy<PDU> received(*t.engine, j1939_pdu_rx);
  t.connect();
  const NAME name({.identity = 77, .manufacturer_code = 5, .arbitrary_address_capable = true});
  const auto bytes = name.to_bytes();
  // Builds a claim from source sa that carries only the first n bytes of the NAME.
  auto claim = [&](int sa, size_t n) {
    canio::Message m = frame(0x18EEFF00u | static_cast<uint32_t>(sa), {});
    m.set_payload(std::span<const uint8_t>(bytes.data(), n));
    return m;
  };
  t.engine->emit(can::can_rx, "can/0", claim(0x80, 8));
  t.engine->emit(can::can_rx, "can/0", claim(0x81, 7));
  t.engine->emit(can::can_rx, "can/0", claim(J1939_ADDR_NULL, 8));
  // After delivery, only the full claim from 0x80 raises j1939_claim. The 7-byte one prints a
  // notice instead.
  t.deliver();
  ASSERT_EQ(claims.count(), 1u);
  EXPECT_EQ(claims.last().origin, "j1939/0");
  EXPECT_EQ(claims.arg<0>(0).name64(), name.name64());
  EXPECT_EQ(claims.arg<1>(0), 0x80);
  EXPECT_NE(t.stdout_text().find("Incomplete name data?\n"), std::string::npos);
  // The 7-byte claim is dropped; the one from the null address is a PDU like any other.
  ASSERT_EQ(received.count(), 2u);
  EXPECT_EQ(received.arg<0>(0).sa(), 0x80);
  EXPECT_EQ(received.arg<0>(1).sa(), J1939_ADDR_NULL);
}

// ---- requests ----

TEST(J1939Service, RequestCommandSendsTheRequestAndPrintsTheAnswer) {
  J1939TestEngine t;
  sim::SimHost host(t.channel_name);
  // Node 0 answers the request below; the host runs it on the test's channel.
  auto node = node_at(0);
  host.add(node);
  host.call([] {});  // started: it hears the bus from here on
  t.connect();
  t.line("!j1939 request 0 65242");
  auto request = t.next_frame_id(REQUEST_TO_0);
  ASSERT_TRUE(request);
  // The request payload is PGN 65242 = 0xFEDA as three bytes, low byte first.
  EXPECT_EQ(payload(*request), (Bytes{0xDA, 0xFE, 0x00}));
  // "\x01SIM node0 1.0.0*", 17 bytes: reassembled from RTS/CTS, printed as text and hex.
  ASSERT_TRUE(t.pump_until([&] { return t.console_has("SIM node0 1.0.0*"); }));
  EXPECT_TRUE(t.console_has("SIM node0 1.0.0* 0153494d206e6f64653020312e302e302a"));
  // The answer released the queue at once.
  t.service->request_pgn(J1939_PGN_EH, 0);
  ASSERT_TRUE(t.next_frame_id(REQUEST_TO_0));
  // And the command's timeout notice was called off.
  EXPECT_FALSE(t.engine->scheduler().has_name("j1939-pgn-req-timeout-0-65242"));
  // Running time past the timeout shows that no notice is printed.
  t.advance(0.6);
  EXPECT_EQ(t.console_count("Timeout waiting"), 0u);
}

TEST(J1939Service, ShortAnswersPrintAsHexOnly) {
  J1939TestEngine t;
  sim::SimHost host(t.channel_name);
  host.add(node_at(0));
  host.call([] {});  // started: it hears the bus from here on
  t.connect();
  t.line("j1939 request 0 65201");
  // This eight-byte answer appears in hex only.
  ASSERT_TRUE(t.pump_until([&] { return t.console_has("00000000100e0000"); }));
}

TEST(J1939Service, UnansweredRequestTimesOut) {
  J1939TestEngine t;
  t.connect();
  // -p 3 sets the priority, so the identifier starts 0x0C (priority 3), with destination 5 and
  // source 39.
  t.line("j1939 request 5 65242 -p 3");
  auto request = t.next_frame_id(0x0CEA0527);
  ASSERT_TRUE(request);
  // The notice is not printed by 0.4 s, is printed by 0.6 s, and appears only once afterwards.
  t.advance(0.4);
  EXPECT_FALSE(t.console_has("Timeout"));
  t.advance(0.2);
  EXPECT_EQ(t.console_count("Timeout waiting for PGN 65242 from 5"), 1u);
  t.advance(1.0);
  EXPECT_EQ(t.console_count("Timeout waiting for PGN 65242 from 5"), 1u);
}

TEST(J1939Service, RequestArgumentsAreChecked) {
  J1939TestEngine t;
  // Limits: address up to 255, PGN up to 262143 (18 bits), priority up to 7, and the PGN argument
  // is required.
  t.line("j1939 request 256 65242");
  t.line("j1939 request 0 262144");
  t.line("j1939 request 0");
  t.line("j1939 request 0 65242 -p 8");
  EXPECT_TRUE(t.console_has("value must not be greater than 255"));
  EXPECT_TRUE(t.console_has("value must not be greater than 262143"));
  EXPECT_TRUE(t.console_has("Required arguments not provdied"));
  EXPECT_TRUE(t.console_has("value must not be greater than 7"));
}

TEST(J1939Service, RequestsGoOutOneAtATime) {
  J1939TestEngine t;
  t.connect();
  t.service->request_pgn(J1939_PGN_SOFT, 0);
  t.service->request_pgn(J1939_PGN_ECUID, 0);
  ASSERT_TRUE(t.next_frame_id(REQUEST_TO_0));
  // Moves newly received frames into t.seen and counts the requests to node 0 among all frames so
  // far.
  auto count_requests = [&] {
    for (const auto& f : t.drain()) t.seen.push_back(f);
    return std::count_if(t.seen.begin(), t.seen.end(), [](const auto& f) { return f.arbitration_id == REQUEST_TO_0; });
  };
  // Half a second is within the hold time of an unanswered request, so the second one is still
  // queued.
  t.advance(0.5);
  EXPECT_EQ(count_requests(), 1);
  // An answer from another node does not count; one from node 0 does.
  t.deliver(PDU({.data = Bytes{1, 2, 3}, .sa = 1, .pgn = J1939_PGN_SOFT}));
  EXPECT_EQ(count_requests(), 1);
  t.deliver(PDU({.data = Bytes{1, 2, 3}, .sa = 0, .pgn = J1939_PGN_SOFT}));
  auto second = t.next_frame_id(REQUEST_TO_0);
  ASSERT_TRUE(second);
  // The second request asks for 0xFDC5, the ECU identification PGN, low byte first.
  EXPECT_EQ(payload(*second), (Bytes{0xC5, 0xFD, 0x00}));
}

// Nothing is pumped here: no job pass, no signal delivery. The first request leaves from the
// caller and the second from the receive dispatch that sees the first one answered.
TEST(J1939Service, ARequestLeavesAtOnceAndTheNextWithTheAnswer) {
  J1939TestEngine t;
  t.connect();
  t.service->request_pgn(J1939_PGN_SOFT, 0);
  t.service->request_pgn(J1939_PGN_ECUID, 0);
  // The tool reads straight from the bus; nothing in the engine runs between these steps.
  auto first = t.tool->recv(std::chrono::seconds(5));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->arbitration_id, REQUEST_TO_0);
  EXPECT_EQ(payload(*first), (Bytes{0xDA, 0xFE, 0x00}));
  // Within 50 ms nothing else follows: the second request waits for the answer.
  EXPECT_FALSE(t.tool->recv(std::chrono::milliseconds(50)));
  // Node 0's answer arrives, and the second request goes out from its receive dispatch.
  t.send(PDU({.data = Bytes{1, 2, 3}, .sa = 0, .pgn = J1939_PGN_SOFT}));
  auto second = t.tool->recv(std::chrono::seconds(5));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->arbitration_id, REQUEST_TO_0);
  EXPECT_EQ(payload(*second), (Bytes{0xC5, 0xFD, 0x00}));
}

// An unanswered request holds the queue for about a second: nothing by 0.99 s, the next one by
// 1.01 s.
TEST(J1939Service, UnansweredRequestHoldsTheQueueForItsTimeout) {
  J1939TestEngine t;
  t.connect();
  t.service->request_pgn(J1939_PGN_SOFT, 0);
  t.service->request_pgn(J1939_PGN_ECUID, 0);
  ASSERT_TRUE(t.next_frame_id(REQUEST_TO_0));
  t.advance(0.99);
  EXPECT_TRUE(t.drain().empty());
  t.advance(0.02);
  auto second = t.next_frame_id(REQUEST_TO_0);
  ASSERT_TRUE(second);
  EXPECT_EQ(payload(*second), (Bytes{0xC5, 0xFD, 0x00}));
}

// A request to all (0x18EAFF27) is not released by node 0's answer. The next request waits the
// full time, leaving between 0.5 s and 1.01 s.
TEST(J1939Service, GlobalRequestHoldsTheQueueEvenWhenAnswered) {
  J1939TestEngine t;
  t.connect();
  t.service->request_pgn(J1939_PGN_SOFT);
  t.service->request_pgn(J1939_PGN_ECUID, 0);
  ASSERT_TRUE(t.next_frame_id(0x18EAFF27));
  t.deliver(PDU({.data = Bytes{1, 2, 3}, .sa = 0, .pgn = J1939_PGN_SOFT}));
  t.advance(0.5);
  EXPECT_TRUE(t.drain().empty());
  t.advance(0.51);
  EXPECT_TRUE(t.next_frame_id(REQUEST_TO_0));
}

// A request made before connecting stays queued through pump and is sent once the bus connects.
TEST(J1939Service, RequestsQueueWhileIdleAndGoOutAfterConnecting) {
  J1939TestEngine t;
  t.service->request_pgn(J1939_PGN_SOFT, 0);
  t.pump();
  t.connect();
  EXPECT_TRUE(t.next_frame_id(REQUEST_TO_0));
}

// ---- receive dispatch ----

TEST(J1939Service, FramesSentByThisProgramAreNotDispatched) {
  J1939TestEngine t;
  SignalSpy<PDU> received(*t.engine, j1939_pdu_rx);
  t.connect();
  // The third argument false marks the frame as sent, not received, so it is not dispatched.
  t.engine->emit(can::can_rx, "can/0", frame(0x18FEDA00, {1, 2, 3}, false));
  canio::Message standard = frame(0x123, {1});
  standard.is_extended_id = false;
  // An 11-bit frame is skipped; only the frame from SA 1 becomes a PDU.
  t.engine->emit(can::can_rx, "can/0", standard);
  t.engine->emit(can::can_rx, "can/0", frame(0x18FEDA01, {4, 5}));
  t.deliver();
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.arg<0>(0).sa(), 1);
  EXPECT_EQ(received.arg<0>(0).pgn(), J1939_PGN_SOFT);
  EXPECT_EQ(received.last().origin, "j1939/0");
}

// A 1785-byte answer, reassembled from a node answering by RTS/CTS (request to it) and by BAM
// (request to all).
// Frames of the connected bus are dispatched by the service's receive tap as they arrive; frames the
// bus received before the service heard of the connection come as can_rx. Each is dispatched once,
// in the order it arrived.
TEST(J1939Service, EveryFrameIsDispatchedOnceAcrossTheHandOverToTheTap) {
  J1939TestEngine t;
  SignalSpy<PDU> received(*t.engine, j1939_pdu_rx);
  t.line("can0");
  auto bus = std::dynamic_pointer_cast<can::CanBus>(t.engine->active_service("can"));
  ASSERT_TRUE(bus);
  std::atomic<int> heard{0};
  // This tap counts what the bus hears, independently of the service.
  const uint64_t counting = bus->add_receive_tap([&](const canio::Message&) { ++heard; });
  t.engine->console(".can start\n");  // nothing delivered: can;connect waits in the queue
  ASSERT_TRUE(bus->wait_connected(std::chrono::seconds(5)));
  // The bus hears this frame before the service learns of the connection, so it must reach the
  // service as can_rx.
  t.tool->send(frame(0x18FEDA01, {1}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (heard < 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(heard, 1) << "the bus never heard the first frame";
  ASSERT_TRUE(t.pump_until([&] { return t.service->connected(); }));
  // These frames arrive once the service is connected, so the service's receive tap dispatches
  // them.
  for (uint32_t sa : {2u, 3u, 4u}) t.tool->send(frame(0x18FEDA00 | sa, {static_cast<int>(sa)}));
  ASSERT_TRUE(t.pump_until([&] { return received.count() >= 4; }));
  t.tool->send(frame(0x18FEDA05, {5}));  // the last: once it is in, nothing else is on its way
  ASSERT_TRUE(t.pump_until([&] { return received.count() >= 5; }));
  bus->remove_receive_tap(counting);
  std::vector<int> sources;
  for (const auto& e : received.emissions()) sources.push_back(std::get<0>(e.args).sa());
  // Sources 1 to 5 once each and in order: no frame is lost or doubled at the hand-over.
  EXPECT_EQ(sources, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(J1939Service, LongestMessagesAreReassembled) {
  constexpr uint32_t PGN = 0xFF10;
  // Node 0 is asked directly (RTS/CTS) and by a global request (BAM).
  for (int destination : {0, J1939_ADDR_GLOBAL}) {
    SCOPED_TRACE(destination);
    J1939TestEngine t;
    SignalSpy<PDU> received(*t.engine, j1939_pdu_rx);
    sim::SimHost host(t.channel_name);
    auto node = node_at(0);
    const Bytes data = counting(J1939_TP_MAX_BYTES);
    node->set_response(PGN, data);
    host.add(node);
    host.call([] {});  // started: it hears the bus from here on
    t.connect();
    t.service->request_pgn(PGN, destination);
    auto has_message = [&] {
      for (const auto& e : received.emissions())
        if (std::get<0>(e.args).pgn() == PGN) return true;
      return false;
    };
    ASSERT_TRUE(t.pump_until(has_message));
    std::optional<PDU> message;
    for (const auto& e : received.emissions())
      if (std::get<0>(e.args).pgn() == PGN) message = std::get<0>(e.args);
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->is_tp());
    EXPECT_EQ(message->sa(), 0);
    // 0xFF10 has PF 0xFF, which is PDU2, so PS is the group extension 0x10.
    EXPECT_EQ(message->ps(), PGN & 0xFF);
    EXPECT_EQ(message->priority(), Priority::LOWEST);
    EXPECT_EQ(Bytes(message->data().begin(), message->data().end()), data);
    // The TP.CM and TP.DT frames went out as PDUs too; the message once.
    const auto emissions = received.emissions();
    EXPECT_EQ(std::count_if(emissions.begin(), emissions.end(),
                            [](const auto& e) { return std::get<0>(e.args).pgn() == PGN; }),
              1);
    // Only a request to node 0 opens an RTS/CTS session; a BAM has no CTS or EOM_ACK.
    if (destination == 0) {
      // The service answered the RTS with CTS and closed with EOM_ACK.
      bool cts = false, eom = false;
      for (const auto& f : t.drain()) t.seen.push_back(f);
      for (const auto& f : t.seen) {
        // Keeps TP.CM frames (PF 0xEC) addressed to node 0 from source 39. Control byte 17 is CTS
        // and 19 is EOM_ACK.
        if ((f.arbitration_id & 0x00FFFF00) != 0x00EC0000 || (f.arbitration_id & 0xFF) != 39) continue;
        cts = cts || f.data[0] == 17;
        eom = eom || f.data[0] == 19;
      }
      EXPECT_TRUE(cts);
      EXPECT_TRUE(eom);
    }
  }
}

TEST(J1939Service, AnRtsForAnotherNodeIsNotAnswered) {
  J1939TestEngine t;
  t.connect();
  auto rts = [](int from, int to) {
    // An RTS from one node to another for PGN 0xFF20, 20 bytes in 3 packets, as if received.
    return TP_CM::rts(from, to, 0xFF20, 20, 3, 255, TP_Options{.is_rx = true});
  };
  t.send(rts(0x50, 0x60));
  t.send(rts(0x51, 39));
  // The answer to the second shows the first was seen and passed over.
  auto cts = t.next_frame([](const canio::Message& m) { return (m.arbitration_id & 0xFFFF00) == 0xEC5100; });
  ASSERT_TRUE(cts);
  // 0x1CEC5127 is TP.CM at priority 7, addressed to 0x51 and sent from 39.
  EXPECT_EQ(cts->arbitration_id, 0x1CEC5127u);
  EXPECT_EQ(cts->data[0], 17);
  // No frame went to 0x50: the RTS meant for 0x60 got no answer.
  for (const auto& f : t.seen) EXPECT_NE(f.arbitration_id & 0xFFFF00, 0xEC5000u);
}

TEST(J1939Service, AbortedSessionsAreReported) {
  J1939TestEngine t;
  t.connect();
  // After the CTS no data follows, so the session ends unfinished.
  t.send(TP_CM::rts(0x51, 39, 0xFF20, 20, 3, 255, TP_Options{.is_rx = true}));
  ASSERT_TRUE(t.next_frame([](const canio::Message& m) { return m.arbitration_id == 0x1CEC5127; }));
  t.advance(0.3);
  // By 0.3 s the printed line names originator 81 (0x51) and destination 39.
  EXPECT_NE(t.stdout_text().find("J1939 TP session 81 -> 39 aborted; 3\n"), std::string::npos) << t.stdout_text();
}

// Frames that do not decode or make no sense are dropped; what decodes still goes on.
TEST(J1939Service, BadInputFromTheBusIsDropped) {
  struct Case {
    const char* name;
    canio::Message frame;
    bool dispatched;
  };
  // Each case runs on a new engine. A frame marked true still comes out as a plain PDU; one marked
  // false is dropped.
  const std::vector<Case> cases = {
      {"truncated TP.CM", frame(0x1CEC2750, {16, 20, 0, 3}), false},
      {"TP.CM with an unknown control", frame(0x1CEC2750, {99, 20, 0, 3, 255, 0x20, 0xFF, 0}), false},
      {"RTS of 5 bytes", frame(0x1CEC2750, {16, 5, 0, 1, 255, 0x20, 0xFF, 0}), false},
      {"TP.DT without a session", frame(0x1CEB2750, {1, 1, 2, 3, 4, 5, 6, 7}), true},
      {"DM15 with an unknown status", frame(0x18D82780, {0, 0x05, 0, 0, 0, 0xFF, 0xFF, 0xFF}), false},
      {"short DM15", frame(0x18D82780, {0, 0x01}), false},
      {"DM16 with nothing outstanding", frame(0x18D72780, {2, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true},
      {"claim from the global address", frame(0x18EEFFFF, {1, 2, 3, 4, 5, 6, 7, 8}), true},
      {"empty frame", frame(0x18FF0001, {}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    J1939TestEngine t;
    SignalSpy<PDU> received(*t.engine, j1939_pdu_rx);
    SignalSpy<NAME, int> claims(*t.engine, j1939_claim);
    t.connect();
    t.engine->emit(can::can_rx, "can/0", c.frame);
    t.pump();
    EXPECT_EQ(received.count(), c.dispatched ? 1u : 0u);
    // None of the frames yields a claim, not even the claim from the global address.
    EXPECT_EQ(claims.count(), 0u);
  }
}

TEST(J1939Service, PacketsOutOfSequenceDoNotCorruptTheMessage) {
  J1939TestEngine t;
  SignalSpy<PDU> received(*t.engine, j1939_pdu_rx);
  t.connect();
  const Bytes data = counting(20);
  // A BAM from 0x52 announcing PGN 0xFF30, 20 bytes in 3 packets.
  t.send(TP_CM::bam(0x52, 0xFF30, 20, 3, TP_Options{.is_rx = true}));
  // Builds packet number sequence from up to seven bytes at offset from; the last packet holds 20
  // - 14 = 6 bytes.
  auto packet = [&](int sequence, int from) {
    return TP_DT({.originator = 0x52,
                  .responder = 255,
                  .sequence = static_cast<uint8_t>(sequence),
                  .bytes = std::span<const uint8_t>(data).subspan(static_cast<size_t>(from),
                                                                  std::min<size_t>(7, data.size() - from)),
                  .options = TP_Options{.is_rx = true}});
  };
  t.send(packet(1, 0));
  // Sequences 9 and 0 fall outside 1 to 3 and must not be written into the message.
  t.send(packet(9, 0));   // no such packet
  t.send(packet(0, 0));   // nor this
  t.send(packet(2, 7));
  t.send(packet(3, 14));
  auto message = [&]() -> std::optional<PDU> {
    for (const auto& e : received.emissions())
      if (std::get<0>(e.args).is_tp()) return std::get<0>(e.args);
    return std::nullopt;
  };
  ASSERT_TRUE(t.pump_until([&] { return message().has_value(); }));
  const std::optional<PDU> got = message();
  EXPECT_EQ(Bytes(got->data().begin(), got->data().end()), data);
  EXPECT_EQ(got->pgn(), 0xFF30u);
}

// ---- sending ----

TEST(J1939Service, LongPdusGoByTheTransportProtocol) {
  J1939TestEngine t;
  t.connect();
  const Bytes data = counting(20);
  t.service->send_pgn(0xFF40, data);
  // A 20-byte PGN to all goes by BAM from 39.
  auto bam = t.next_frame([](const canio::Message& m) { return (m.arbitration_id & 0xFFFFFF) == 0xECFF27; });
  ASSERT_TRUE(bam);
  // BAM payload: control 32, size 20 low byte first, 3 packets (20 / 7 rounded up), 255, then PGN
  // 0xFF40 low byte first.
  EXPECT_EQ(payload(*bam), (Bytes{32, 20, 0, 3, 255, 0x40, 0xFF, 0x00}));
  Bytes reassembled;
  for (int i = 0; i < 3; ++i) {
    auto dt = t.next_frame([](const canio::Message& m) { return (m.arbitration_id & 0xFFFFFF) == 0xEBFF27; });
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->data[0], i + 1);
    reassembled.insert(reassembled.end(), dt->data.begin() + 1, dt->data.end());
  }
  // Three packets carry 21 bytes; only the first 20 belong to the message.
  reassembled.resize(20);
  EXPECT_EQ(reassembled, data);

  // Short ones go as they are; nothing goes without a bus.
  t.service->send_pf_to(0xEF, Bytes{1, 2}, 0x80);
  // 0x10EF8027 has priority 4, the default tx_priority, with PF 0xEF, destination 0x80 and source
  // 39.
  auto single = t.next_frame_id(0x10EF8027);
  ASSERT_TRUE(single);
  EXPECT_EQ(payload(*single), (Bytes{1, 2}));
  t.line("can stop");
  // After can stop, send_pgn puts nothing on the bus.
  t.service->send_pgn(0xFF41, Bytes{1});
  t.tool->send(frame(0x18FF0001, {1}));  // a frame of the tool's own, as a marker
  EXPECT_TRUE(t.drain().empty());
}

TEST(J1939Service, ALongMessageToOneNodeGoesByRtsCts) {
  J1939TestEngine t;
  SignalSpy<PDU> received(*t.engine, j1939_pdu_rx);
  t.connect();
  const Bytes data = counting(30);
  // PF 0xEF is below 240, so 0x80 is a destination and a long message goes by RTS/CTS, not BAM.
  t.service->send_pgn(0xEF80, data);  // proprietary A to node 0x80
  auto rts = t.next_frame([](const canio::Message& m) { return (m.arbitration_id & 0xFFFFFF) == 0xEC8027; });
  ASSERT_TRUE(rts);
  // RTS payload: control 16, size 30, 5 packets (30 / 7 rounded up), 255, then PGN 0xEF00 without
  // the destination.
  EXPECT_EQ(payload(*rts), (Bytes{16, 30, 0, 5, 255, 0x00, 0xEF, 0x00}));
  // Node 0x80's CTS, built by TP_CM::cts, lets the five data packets go.
  t.send(TP_CM::cts(39, 0x80, 0xEF00, 5, 1, TP_Options{.is_rx = true}));
  Bytes reassembled;
  for (int i = 0; i < 5; ++i) {
    auto dt = t.next_frame([](const canio::Message& m) { return (m.arbitration_id & 0xFFFFFF) == 0xEB8027; });
    ASSERT_TRUE(dt);
    reassembled.insert(reassembled.end(), dt->data.begin() + 1, dt->data.end());
  }
  // Five packets carry 35 bytes; the message is the first 30.
  reassembled.resize(30);
  EXPECT_EQ(reassembled, data);
}

}  // namespace
}  // namespace corvel::j1939
