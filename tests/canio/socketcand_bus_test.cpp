// The socketcand client against a scripted daemon on 127.0.0.1.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>

#include "canio/errors.h"
#include "canio/interfaces.h"
#include "canio/interfaces/socketcand_bus.h"
#include "canio/notifier.h"
#include "fake_bus.h"
#include "socketcand_server.h"

namespace corvel::canio {
namespace {

using testing::make_frame;
using testing::Peer;
using testing::SocketcandServer;
using namespace std::chrono_literals;

// A 0.3 s handshake time-out keeps the silent-daemon case in the handshake test short.
SocketcandBus::Options quick() {
  SocketcandBus::Options options;
  options.handshake_timeout = std::chrono::duration<double>(0.3);
  return options;
}

// Returns the CanInitializationError text from opening the channel, or "no error" when the
// constructor succeeds, in which case the bus is destroyed at once.
std::string open_error(const std::string& channel, SocketcandBus::Options options = quick()) {
  try {
    SocketcandBus bus(channel, options);
  } catch (const CanInitializationError& e) {
    return e.what();
  }
  return "no error";
}

// Frame records that come in the same write as the rawmode "ok" must stay buffered and be
// delivered, not lost with the handshake. Timestamps are compared in whole microseconds via
// llround: 1700000000.123456 becomes 1700000000123456. The channel is the bus name from the open,
// a third recv times out empty, and status_text stays empty because no error record came.
TEST(SocketcandBus, FramesRightAfterTheOkKeepTheDaemonsTimeStamps) {
  SocketcandServer server([](int, Peer& peer) {
    peer.handshake("vcan0",
                   "< frame 18FEF100 1700000000.123456 0011223344556677 >< frame 123 1700000000.000001 AABBCC >");
    peer.read_record();  // until the client leaves
  });
  auto bus = open_bus("socketcand", server.channel(), 250000);
  auto first = bus->recv(5s), second = bus->recv(5s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->arbitration_id, 0x18FEF100u);
  EXPECT_TRUE(first->is_extended_id);
  EXPECT_EQ(std::llround(first->timestamp * 1e6), 1700000000123456);
  EXPECT_EQ(first->channel, "vcan0");
  EXPECT_TRUE(first->is_rx);
  EXPECT_EQ(second->arbitration_id, 0x123u);
  EXPECT_FALSE(second->is_extended_id);
  EXPECT_EQ(second->dlc, 3);
  EXPECT_EQ(std::llround(second->timestamp * 1e6), 1700000000000001);
  EXPECT_FALSE(bus->recv(10ms));
  EXPECT_EQ(bus->channel_info(), "socketcand " + server.channel());
  EXPECT_FALSE(bus->status_text());
}

// The first record is split over two sends and the second over two more, with 20 ms pauses between
// sends. The ID 00000789 has eight digits and so is read as extended. 3.000003 s becomes 3000003
// µs.
TEST(SocketcandBus, RecordsSplitAcrossReadsAndSeveralInOneRead) {
  SocketcandServer server([](int, Peer& peer) {
    peer.handshake();
    peer.send("< frame 1");
    std::this_thread::sleep_for(20ms);  // separate TCP segments; what is tested is the reassembly
    peer.send("23 1.500000 01 >< fr");
    std::this_thread::sleep_for(20ms);
    peer.send("ame 456 2.000000 >< frame 00000789 3.000003 FF >< frame 7FF 4.000004 >");
    peer.read_record();
  });
  SocketcandBus bus(server.channel());
  std::vector<uint32_t> ids;
  std::vector<int64_t> times;
  while (ids.size() < 4) {
    auto frame = bus.recv(5s);
    ASSERT_TRUE(frame);
    ids.push_back(frame->arbitration_id);
    times.push_back(std::llround(frame->timestamp * 1e6));
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x123, 0x456, 0x789, 0x7FF}));
  EXPECT_EQ(times, (std::vector<int64_t>{1500000, 2000000, 3000003, 4000004}));
}

// An extended ID is written as eight hex digits and a standard ID as three, followed by the DLC
// and space-separated bytes; a standard frame with no data becomes "send 123 0". Peer::read_record
// strips the brackets and outer spaces. A remote frame has no send record and is refused with
// CanOperationError.
TEST(SocketcandBus, SendWritesSendRecords) {
  std::promise<std::vector<std::string>> received;
  SocketcandServer server([&](int, Peer& peer) {
    peer.handshake();
    std::vector<std::string> records;
    for (int i = 0; i < 2; ++i) records.push_back(peer.read_record());
    received.set_value(records);
    peer.read_record();
  });
  SocketcandBus bus(server.channel());
  bus.send(make_frame(0x18FEF100, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
  bus.send(make_frame(0x123, {}, false));
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<std::string>{"send 18FEF100 8 00 11 22 33 44 55 66 77", "send 123 0"}));
  Message remote = make_frame(0x1, {});
  remote.is_remote_frame = true;
  EXPECT_THROW(bus.send(remote), CanOperationError);
}

// A remote frame anywhere refuses the whole burst before anything is written. The server's first
// three records are therefore those of the second burst, in order, and the tap sees exactly those
// three frames.
TEST(SocketcandBus, ABurstWritesItsRecordsInOrderAndARemoteFrameRefusesItWhole) {
  std::promise<std::vector<std::string>> received;
  SocketcandServer server([&](int, Peer& peer) {
    peer.handshake();
    std::vector<std::string> records;
    for (int i = 0; i < 3; ++i) records.push_back(peer.read_record());
    received.set_value(records);
    peer.read_record();
  });
  SocketcandBus bus(server.channel());
  std::vector<Message> seen;
  bus.add_send_tap([&](const Message& m) { seen.push_back(m); });
  Message remote = make_frame(0x1, {});
  remote.is_remote_frame = true;
  const std::vector<Message> refused{make_frame(0x18D61127, {1}), remote};
  // Starting at 99 shows that send_burst overwrites the count with 0 when it refuses.
  std::size_t sent = 99;
  EXPECT_THROW(bus.send_burst(refused, sent), CanOperationError);
  EXPECT_EQ(sent, 0u);

  const std::vector<Message> burst{make_frame(0x18D61127, {0x01, 0x10, 0x04, 0xAB, 0xCD, 0xEF, 0x00, 0xFF}),
                                   make_frame(0x18D61127, {0x04}), make_frame(0x7FF, {}, false)};
  bus.send_burst(burst, sent);
  EXPECT_EQ(sent, 3u);
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<std::string>{"send 18D61127 8 01 10 04 AB CD EF 00 FF",
                                                    "send 18D61127 1 04", "send 7FF 0"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[1].same_frame(burst[1]));
}

// Connection 0 delivers one whole frame, then a truncated record "< frame 222 2.0", and closes.
// The fragment never completes, so the next recv throws. After that the bus is BusOff, status_text
// keeps the same text, and send fails with ENOTCONN. The server runs scripts one at a time, so
// connection 1 is accepted only after script 0 returns. It shows that a new bus on the same
// channel works.
TEST(SocketcandBus, PeerClosingMidStreamIsReportedAndTheBusCanBeReopened) {
  SocketcandServer server([](int connection, Peer& peer) {
    if (connection == 0) {
      peer.handshake("vcan0", "< frame 111 1.000000 01 >< frame 222 2.0");
      peer.close();
    } else {
      peer.handshake("vcan0", "< frame 333 3.000000 >");
      peer.read_record();
    }
  });
  {
    SocketcandBus bus(server.channel());
    auto frame = bus.recv(5s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->arbitration_id, 0x111u);
    try {
      bus.recv(5s);
      ADD_FAILURE() << "no error";
    } catch (const CanOperationError& e) {
      EXPECT_STREQ(e.what(), "Connection closed by peer");
    }
    EXPECT_EQ(bus.status_text(), "Connection closed by peer");
    EXPECT_EQ(bus.state(), BusState::BusOff);
    try {
      bus.send(make_frame(1, {}));
      ADD_FAILURE() << "no error";
    } catch (const CanOperationError& e) {
      EXPECT_STREQ(e.what(), "Connection closed by peer");
      EXPECT_EQ(e.error_code(), ENOTCONN);
    }
  }
  SocketcandBus again(server.channel());
  auto frame = again.recv(5s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->arbitration_id, 0x333u);
}

// The reader delivers the single frame and then passes the loss to the error callback, labelled
// "reader of " plus the bus's channel_info.
TEST(SocketcandBus, NotifierReportsALostConnection) {
  SocketcandServer server([](int, Peer& peer) {
    peer.handshake("vcan0", "< frame 111 1.000000 01 >");
    peer.close();
  });
  SocketcandBus bus(server.channel());
  std::promise<std::string> error;
  std::atomic<int> frames{0};
  Notifier notifier(bus, {[&](const Message&) { ++frames; }},
                    [&](std::exception_ptr e, const std::string& where) { error.set_value(where + ": " + describe(e)); });
  auto future = error.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), "reader of socketcand " + server.channel() + ": Connection closed by peer");
  EXPECT_EQ(frames.load(), 1);
}

// With a bus failure handler given, the lost connection goes to it alone: the error callback count
// stays 0, and once stopped the notifier has no reader left.
TEST(SocketcandBus, ALostConnectionGoesToTheBusFailureHandlerInstead) {
  SocketcandServer server([](int, Peer& peer) {
    peer.handshake();
    peer.close();
  });
  SocketcandBus bus(server.channel());
  std::promise<std::string> failed;
  std::atomic<int> reports{0};
  Notifier notifier(
      bus, {[](const Message&) {}}, [&](std::exception_ptr, const std::string&) { ++reports; }, Notifier::default_timeout,
      [&](Bus& which, std::exception_ptr e) { failed.set_value(which.channel_info() + ": " + describe(e)); });
  auto future = failed.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), "socketcand " + server.channel() + ": Connection closed by peer");
  notifier.stop();
  EXPECT_EQ(reports.load(), 0) << "the owner handles it; it is no unhandled error";
  EXPECT_EQ(notifier.running_readers(), 0);
}

// The server never greets, so the client would wait the default 5 s for "hi". Stop is requested
// only after the server has counted the connection, so cancellation lands during the handshake
// wait. Finishing within 4 s shows that cancel cuts the wait short.
TEST(SocketcandBus, ACancelledAttemptEndsWithoutWaitingOutTheHandshake) {
  SocketcandServer server([](int, Peer& peer) { peer.read_record(30000); });  // never greets
  std::stop_source cancel;
  auto attempt = std::async(std::launch::async, [&] {
    SocketcandBus::Options options;  // a 5 s handshake time-out
    options.cancel = cancel.get_token();
    SocketcandBus bus(server.channel(), options);
  });
  while (server.connections() == 0) std::this_thread::sleep_for(1ms);  // connected, waiting for "hi"
  cancel.request_stop();
  ASSERT_EQ(attempt.wait_for(4s), std::future_status::ready);
  try {
    attempt.get();
    ADD_FAILURE() << "no error";
  } catch (const CanInitializationError& e) {
    EXPECT_STREQ(e.what(), "Connection attempt cancelled");
  }
  // The token is already stopped here, so open_bus must fail without connecting.
  EXPECT_THROW(open_bus("socketcand", server.channel(), 0, cancel.get_token()), CanInitializationError)
      << "an attempt cancelled before it starts";
}

// The stream carries stray bytes (a NUL and 0xFF among them), a frame with a non-hex ID, one with
// a non-numeric time, an error record, a 3000-byte record, and then a valid frame. Only 0x124
// arrives. The discarded count exceeds 3000, so the long record's bytes are counted, and the error
// record's text becomes status_text.
TEST(SocketcandBus, GarbageIsSkippedAndValidFramesStillArrive) {
  SocketcandServer server([](int, Peer& peer) {
    peer.handshake();
    peer.send(std::string("xyz\0\xff", 5) + "< frame zz 1.0 >< frame 123 notime 00 >< error bus fault >" +
              "< " + std::string(3000, 'q') + " >< frame 124 1.000000 0102 >");
    peer.read_record();
  });
  SocketcandBus bus(server.channel());
  auto frame = bus.recv(5s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->arbitration_id, 0x124u);
  EXPECT_EQ(frame->dlc, 2);
  EXPECT_GT(bus.discarded_bytes(), 3000u);
  EXPECT_EQ(bus.status_text(), "socketcand error: bus fault");
}

// A 50 ms recv on the silent peer returns empty. A 30 s recv then blocks on another thread, and
// shutdown from this thread must end it within 5 s, with either no frame or a CanOperationError,
// both mapped to an empty result. Destroying the bus afterwards must also be quick.
TEST(SocketcandBus, StalledPeerTimesOutAndCloseDoesNotHang) {
  SocketcandServer server([](int, Peer& peer) {
    peer.handshake();
    peer.read_record(30000);  // says nothing until the client leaves
  });
  auto bus = std::make_unique<SocketcandBus>(server.channel());
  EXPECT_FALSE(bus->recv(50ms));
  std::future<std::optional<Message>> waiting = std::async(std::launch::async, [&] {
    try {
      return bus->recv(30s);
    } catch (const CanOperationError&) {
      return std::optional<Message>();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  bus->shutdown();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  bus.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The server stops reading, so the socket buffers fill and a send eventually blocks. With
// send_timeout at 0.2 s it must fail with ETIMEDOUT and the shown text. The 2,000,000 cap bounds
// the loop. Afterwards shutdown must take under 2 s.
TEST(SocketcandBus, PeerThatStopsReadingMakesSendTimeOutNotHang) {
  std::promise<void> finished;
  auto finished_future = finished.get_future().share();
  SocketcandServer server([finished_future](int, Peer& peer) {
    peer.handshake();
    finished_future.wait_for(30s);  // never reads again
  });
  SocketcandBus::Options options;
  options.send_timeout = std::chrono::duration<double>(0.2);
  SocketcandBus bus(server.channel(), options);
  const Message frame = make_frame(0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8});
  int error_code = 0;
  std::string text;
  for (int i = 0; i < 2'000'000 && error_code == 0; ++i) {
    try {
      bus.send(frame);
    } catch (const CanOperationError& e) {
      error_code = e.error_code();
      text = e.what();
    }
  }
  EXPECT_EQ(error_code, ETIMEDOUT);
  EXPECT_EQ(text, "socketcand send timed out: " + std::string(strerror(ETIMEDOUT)));
  const auto start = std::chrono::steady_clock::now();
  bus.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Releases the server script; otherwise the server destructor's join would wait out the script's
  // 30 s.
  finished.set_value();
}

// Each handshake failure has its own message. A refused open quotes the request and the reply. The
// silent server trips the 0.3 s time-out from quick(). A wrong greeting is quoted. A close while
// waiting names the pending open.
TEST(SocketcandBus, HandshakeFailuresAreInitializationErrors) {
  SocketcandServer refusing([](int, Peer& peer) {
    peer.send("< hi >");
    peer.read_record();
    peer.send("< error could not open bus >");
    peer.read_record();
  });
  EXPECT_EQ(open_error(refusing.channel()),
            "socketcand refused < open vcan0 >: < error could not open bus >");

  SocketcandServer silent([](int, Peer& peer) { peer.read_record(30000); });
  EXPECT_EQ(open_error(silent.channel()), "socketcand did not answer in time while waiting for its greeting");

  SocketcandServer rude([](int, Peer& peer) { peer.send("< go away >"); peer.read_record(); });
  EXPECT_EQ(open_error(rude.channel()), "Unexpected socketcand greeting: < go away >");

  SocketcandServer hanging_up([](int, Peer& peer) {
    peer.send("< hi >");
    peer.read_record();
    peer.close();
  });
  EXPECT_EQ(open_error(hanging_up.channel()),
            "socketcand closed the connection while waiting for the answer to < open vcan0 >");

  // A server is started and destroyed only to learn a port with no listener, so connecting to it
  // is refused.
  uint16_t closed_port;
  {
    SocketcandServer gone([](int, Peer&) {});
    closed_port = gone.port();
  }
  EXPECT_EQ(open_error("vcan0@127.0.0.1:" + std::to_string(closed_port)),
            "Could not connect to socketcand at 127.0.0.1:" + std::to_string(closed_port) +
                ": Connection refused");
}

}  // namespace
}  // namespace corvel::canio
