// corvel-sim as a real process on a free loopback port, with real clients: python-can's socketcand
// interface, Corvel's own socketcand client, and raw sockets that misbehave.
#include "support/corvel_sim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "canio/errors.h"
#include "canio/interfaces.h"
#include "canio/interfaces/socketcand_protocol.h"
#include "j1939/protocol.h"
#include "sim/j1939_tool.h"
#include "support/process.h"

namespace corvel::simd {
namespace {

using namespace std::chrono_literals;
using testing::CorvelSim;

// A client that speaks the protocol by hand, for what a well-behaved client never does.
class RawClient {
 public:
  // SOCK_CLOEXEC keeps the socket out of processes started by the test. A failed connect throws,
  // so a RawClient always holds a connected socket.
  explicit RawClient(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect");
  }
  ~RawClient() { close(); }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. The
  // assertion also requires the whole text to go out in one send.
  void send(std::string_view text) {
    ASSERT_EQ(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // The next record's content; "" when the daemon closed the connection or nothing came in time.
  std::string record(int timeout_ms = 10000) {
    // Records already parsed are returned first. Only when none is buffered does it poll for up to
    // timeout_ms and feed what recv returns. A timeout, an error or end of stream (n == 0) all
    // give "".
    for (;;) {
      if (auto r = m_parser.next_record()) return *r;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return "";
      char buffer[4096];
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      m_parser.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  // The daemon greets with "hi", and "open vcan0" is answered "ok". With raw=false rawmode is
  // never asked for, which leaves the client without frames, as the raw-mode test relies on.
  void handshake(bool raw = true) {
    ASSERT_EQ(record(), "hi");
    send("< open vcan0 >");
    ASSERT_EQ(record(), "ok");
    if (!raw) return;
    send("< rawmode >");
    ASSERT_EQ(record(), "ok");
  }
  // Setting the descriptor to -1 makes close idempotent, so the destructor after an explicit close
  // does nothing.
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
  canio::socketcand::RecordParser m_parser;
};

// is_rx is false to mark the frame as one this client sends; standard 11-bit IDs need
// extended=false.
canio::Message frame(uint32_t id, std::vector<uint8_t> data, bool extended = true) {
  canio::Message m;
  m.arbitration_id = id;
  m.is_extended_id = extended;
  m.set_payload(data);
  m.is_rx = false;
  return m;
}

// The next frame with `id` on `bus`, passing over others (kept in `passed` when given); nothing
// after 10 s.
std::optional<canio::Message> wait_for_id(canio::Bus& bus, uint32_t id,
                                          std::vector<canio::Message>* passed = nullptr) {
  // Receives in 100 ms slices until a 10 s deadline, so a quiet bus still ends the wait. Frames
  // with other IDs are dropped unless `passed` collects them.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    auto f = bus.recv(100ms);
    if (!f) continue;
    if (f->arbitration_id == id) return f;
    if (passed) passed->push_back(*f);
  }
  return std::nullopt;
}

// Opens the daemon's channel with the socketcand interface at 250000 bit/s.
std::unique_ptr<canio::Bus> connect(const CorvelSim& sim) {
  return canio::open_bus("socketcand", sim.channel(), 250000);
}

TEST(CorvelSim, PythonCanTalksToTheDevicesAndToACorvelClient) {
  CorvelSim sim({"--hbridge", "208", "--node", "100"});
  auto corvel = connect(sim);
  // The python peer runs asynchronously so that the Corvel client can answer its frame while the
  // script waits. It is given the port, the node at 100 and the H-bridge at 208.
  auto python = std::async(std::launch::async, [&] {
    return testing::run_process({"/usr/bin/python3", CORVEL_TEST_DATA_DIR "/python_can_peer.py",
                                 std::to_string(sim.port()), "100", "208"},
                                "", {}, 60s);
  });
  // python-can's frame reaches the Corvel client; the Corvel client's answer reaches python-can.
  const auto from_python = wait_for_id(*corvel, 0x123);
  ASSERT_TRUE(from_python) << sim.log();
  EXPECT_FALSE(from_python->is_extended_id);
  EXPECT_EQ(from_python->dlc, 3);
  EXPECT_EQ(from_python->data[2], 3);
  corvel->send(frame(0x18FF0011, {0xAA}));
  const auto result = python.get();
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err << sim.log();
  // The node at 100 (0x64) claimed with its NAME: identity 0x10064, manufacturer 1000.
  EXPECT_NE(result.out.find("claim 6400017d00000000 True"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("answer aa True"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("status 0x"), std::string::npos) << result.out;
}

TEST(CorvelSim, CorvelClientReadsTheNodesSoftwareIdentificationByTransportProtocol) {
  CorvelSim sim({"--node", "100"});
  // 0xF9 is the tool's own address on the bus.
  sim::test::J1939Tool tool(connect(sim), 0xF9);
  tool.request(j1939::J1939_PGN_SOFT, 100);
  const auto answer = tool.wait_for(
      [](const j1939::PDU& p) { return p.pgn() == j1939::J1939_PGN_SOFT && p.sa() == 100; }, 10.0);
  ASSERT_TRUE(answer) << sim.log();
  // The answer is a field count of 1 followed by the text ending in '*'.
  const std::string expected = std::string("\x01") + "SIM node-100 1.0.0*";
  EXPECT_EQ(std::string(answer->data().begin(), answer->data().end()), expected);
  EXPECT_TRUE(answer->is_tp());  // 20 bytes: RTS/CTS through the daemon, both ways
}

TEST(CorvelSim, ClientsSeeEachOthersFramesButNotTheirOwnAndOnlyInRawMode) {
  CorvelSim sim;
  auto a = connect(sim);
  auto b = connect(sim);
  // The quiet client opens the channel without rawmode, to show that frames reach only raw-mode
  // clients.
  RawClient quiet(sim.port());
  quiet.handshake(/*raw=*/false);

  a->send(frame(0x18FEF1F9, {1, 2, 3, 4, 5, 6, 7, 8}));
  const auto at_b = b->recv(10s);
  ASSERT_TRUE(at_b);
  EXPECT_EQ(at_b->arbitration_id, 0x18FEF1F9u);
  EXPECT_TRUE(at_b->is_extended_id);
  EXPECT_EQ(at_b->dlc, 8);
  EXPECT_EQ(at_b->data[7], 8);
  EXPECT_EQ(at_b->channel, "vcan0");

  b->send(frame(0x7FF, {}, false));
  const auto at_a = a->recv(10s);
  ASSERT_TRUE(at_a);  // B's frame, not A's own one before it
  EXPECT_EQ(at_a->arbitration_id, 0x7FFu);
  EXPECT_FALSE(at_a->is_extended_id);
  EXPECT_EQ(at_a->dlc, 0);

  // The client that never asked for raw mode got no frames: its next record answers its echo.
  quiet.send("< echo >");
  EXPECT_EQ(quiet.record(), "echo");
}

TEST(CorvelSim, GarbageAndAClientVanishingMidRecordLeaveTheOthersUnaffected) {
  CorvelSim sim({"--node", "100"});
  auto a = connect(sim);
  auto b = connect(sim);

  RawClient rude(sim.port());
  rude.handshake();
  // Four replies follow: a notice for the bytes outside records, then one error for each bad
  // record (the unknown command, the 11-bit ID 12345 above 7FF, and the data byte GG). They are
  // sorted because the notice's place among them is not fixed.
  rude.send(std::string("\x00\xff junk", 7) + "< frobnicate >< send 12345 9 >< send 1 1 GG >");
  std::vector<std::string> replies;
  while (replies.size() < 4) {
    const auto reply = rude.record();
    ASSERT_FALSE(reply.empty());
    replies.push_back(reply);
  }
  std::sort(replies.begin(), replies.end());  // the garbage notice follows the read it was in
  EXPECT_EQ(replies,
            (std::vector<std::string>{
                "error an 11-bit ID must not exceed 7FF (29-bit IDs take 8 digits)",
                "error each data byte must be 1 or 2 hex digits",
                "error skipped 6 bytes outside records", "error unknown command 'frobnicate'"}));
  // After all that it is still a client like any other.
  rude.send("< send 321 1 5A >");
  const auto from_rude = wait_for_id(*b, 0x321);
  ASSERT_TRUE(from_rude);
  EXPECT_EQ(from_rude->data[0], 0x5A);

  // Three clients vanish: one in the middle of a send record, one in the middle of a command word,
  // and one that sends nothing. The test waits for the log to show the disconnections before it
  // checks the others.
  for (const char* last_words : {"< open vcan0 >< rawmode >< send 123 2 AA", "< op", ""}) {
    SCOPED_TRACE(last_words);
    RawClient gone(sim.port());
    gone.send(last_words);
    gone.close();
  }
  ASSERT_TRUE(sim.wait_for_log("disconnected", 3)) << sim.log();

  // Anything the vanished clients had sent would have reached B before A's next frame.
  a->send(frame(0x456, {1}, false));
  std::vector<canio::Message> before;
  ASSERT_TRUE(wait_for_id(*b, 0x456, &before));
  for (const auto& f : before)
    EXPECT_NE(f.arbitration_id, 0x123u) << "the half-sent frame went out";
  b->send(frame(0x457, {2}, false));
  EXPECT_TRUE(wait_for_id(*a, 0x457));
  auto c = connect(sim);  // still taking new clients
  EXPECT_TRUE(sim.running());
  const std::string log = sim.log();
  EXPECT_NE(log.find("refused: unknown command 'frobnicate' (further refusals at debug level)"),
            std::string::npos)
      << log;
  // The vanished clients are logged with no frames either way.
  EXPECT_NE(log.find("disconnected (0 frames in, 0 out)"), std::string::npos) << log;
  EXPECT_EQ(sim.stop(), 0) << log;
}

TEST(CorvelSim, HostsEveryKindOfDeviceAndPassesOnTheModulesStatusFrames) {
  CorvelSim sim({"--hbridge", "208", "--bootloader", "128", "--node", "100"});
  for (const char* device :
       {"Device hbridge-208 (", "Device bootloader-128 (boot-loader) at address 128 on vcan0",
        "Device node-100 (j1939-node) at address 100 on vcan0"})
    EXPECT_NE(sim.log().find(device), std::string::npos) << sim.log();
  // The module sends its status cyclically from its own source address, 208 (0xD0).
  auto client = connect(sim);
  // The status is looked for over at most 50 one-second receives. In an extended ID the low byte
  // is the source address.
  std::optional<canio::Message> status;
  for (int i = 0; i < 50 && !status; ++i)
    if (auto f = client->recv(1s); f && (f->arbitration_id & 0xFF) == 0xD0) status = f;
  ASSERT_TRUE(status) << sim.log();
  EXPECT_TRUE(status->is_extended_id);
}

// With a limit of 1, the second client gets an error record and then "" because the connection is
// closed. Once the first client leaves its scope and its disconnection is logged, a new connection
// succeeds.
TEST(CorvelSim, ClientsBeyondTheLimitAreTurnedAway) {
  CorvelSim sim({"--max-clients", "1"});
  {
    auto first = connect(sim);
    RawClient second(sim.port());
    EXPECT_EQ(second.record(), "error too many clients");
    EXPECT_EQ(second.record(), "");  // and closed
  }
  ASSERT_TRUE(sim.wait_for_log("disconnected"));
  EXPECT_NO_THROW(connect(sim));
  EXPECT_NE(sim.log().find("turned away: 1 clients connected already"), std::string::npos)
      << sim.log();
}

// Each signal gets a fresh daemon. After the stop, the client keeps receiving until recv throws
// the connection-closed error. A recv that stays empty for 10 s ends the loop and counts as a
// failure.
TEST(CorvelSim, StopSignalsEndItWithStatus0AndCloseTheClients) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    CorvelSim sim({"--node", "7"});
    auto client = connect(sim);
    EXPECT_EQ(sim.stop(signal), 0) << sim.log();
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_NE(sim.log().find("INFO:corv.sim:Stopping on " + name), std::string::npos) << sim.log();
    EXPECT_NE(sim.log().find("closed by the daemon"), std::string::npos) << sim.log();
    EXPECT_NE(sim.log().find("INFO:corv.sim:Stopped\n"), std::string::npos) << sim.log();
    try {
      while (client->recv(10s)) {
      }
      ADD_FAILURE() << "the connection stayed open";
    } catch (const canio::CanOperationError& e) {
      EXPECT_STREQ(e.what(), canio::texts::connection_closed);
    }
  }
}

// A second daemon on an address already in use exits 1 with the reason. An out-of-range --node
// exits 2 with a usage hint on stderr.
TEST(CorvelSim, StartFailuresExitNonZeroWithTheReason) {
  CorvelSim sim;
  const std::string taken = "127.0.0.1:" + std::to_string(sim.port());
  auto busy = testing::run_process({testing::bin_path("corvel-sim"), "--listen", taken}, "");
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_NE(busy.err.find("ERROR:corv.sim:Cannot listen on " + taken + ": Address already in use"),
            std::string::npos)
      << busy.err;
  auto bad = testing::run_process({testing::bin_path("corvel-sim"), "--node", "300"}, "");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err,
            "corvel-sim: --node needs an address from 0 to 253\nTry 'corvel-sim --help'.\n");
}

}  // namespace
}  // namespace corvel::simd
