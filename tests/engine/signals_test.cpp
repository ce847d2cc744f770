// The signal hub: queue order, listener changes between passes, owners, errors, typed handles and
// the RAII connections listen() returns.
#include <gtest/gtest.h>

#include <array>

#include "engine/signals.h"
#include "support/signal_spy.h"

using namespace corvel;
using corvel::testing::SignalSpy;

namespace {

// Listeners are matched to handles by name; num carries one int payload and ping none, so their
// listeners take the origin string plus that payload.
const SignalType<int> num{"num"};
const SignalType<> ping{"ping"};

}  // namespace

// Queued emits go out in emit order, and an emit made inside a handler joins the end of the
// running pass. Here the queue holds a:1 and b:2, and handling 1 appends /:3, so one pass yields
// a:1, b:2, /:3.
TEST(Signals, DeliverInQueueOrderAndApplyChangesBeforeThePass) {
  SignalHub hub;
  std::vector<std::string> got;
  auto first = hub.listen(num, nullptr, [&](const std::string& origin, int v) {
    got.push_back(origin + ":" + std::to_string(v));
    if (v == 1) hub.emit(num, "/", 3);  // queued during the pass: delivered in the same pass
  });
  hub.emit(num, "a", 1);
  hub.emit(num, "b", 2);
  hub.process_queue();
  EXPECT_EQ(got, (std::vector<std::string>{"a:1", "b:2", "/:3"}));

  got.clear();
  // Adding this listener and disconnecting the first both happen before process_queue, so the pass
  // uses the listener set as it stands when the pass starts. Only "second" is recorded for x:5.
  auto second = hub.listen(num, nullptr, [&](const std::string&, int) { got.push_back("second"); });
  hub.emit(num, "x", 5);
  first.disconnect();  // removed before the pass: not called
  hub.process_queue();
  EXPECT_EQ(got, (std::vector<std::string>{"second"}));
  // The queue was drained by the pass above, so this call has nothing to deliver and returns
  // false.
  EXPECT_FALSE(hub.process_queue()) << "nothing pending";
}

TEST(Signals, ADroppedConnectionStopsItsListener) {
  SignalHub hub;
  // Each SignalSpy holds its own connection, so the spy's lifetime is the listener's lifetime.
  SignalSpy<int> kept(hub, num);
  {
    SignalSpy<int> scoped(hub, num);
    hub.emit(num, "/", 1);
    hub.process_queue();
    EXPECT_EQ(scoped.count(), 1u);
  }
  hub.emit(num, "/", 2);
  hub.process_queue();
  // listener_count looks listeners up by the signal's name, not by handle.
  EXPECT_EQ(hub.listener_count("num"), 1u) << "the scoped spy's listener went with it";
  ASSERT_EQ(kept.count(), 2u);
  // kept saw 1 and then 2, so arg<0>(1), the first payload of its second call, is 2.
  EXPECT_EQ(kept.arg<0>(1), 2);

  // A moved connection is still one listener; a released one stays until its owner detaches.
  int calls = 0, owner = 0;
  SignalConnection moved;
  {
    auto c = hub.listen(ping, &owner, [&](const std::string&) { ++calls; });
    // Moving the connection into moved keeps exactly one listener, and destroying the moved-from c
    // at the end of the scope does not remove it.
    moved = std::move(c);
  }
  auto released = hub.listen(ping, &owner, [&](const std::string&) { ++calls; });
  // release() returns a nonzero id and gives up the RAII tie. The listener stays registered while
  // the connection itself reports not connected.
  EXPECT_NE(released.release(), 0u);
  EXPECT_FALSE(released.connected());
  hub.emit(ping, "/");
  hub.process_queue();
  // Both the moved listener and the released one fire on one ping: 0 + 2 = 2.
  EXPECT_EQ(calls, 2);
  moved.disconnect();
  hub.emit(ping, "/");
  hub.process_queue();
  // Only the released listener is left after moved.disconnect(): 2 + 1 = 3.
  EXPECT_EQ(calls, 3);
  hub.detach_owner(&owner);
  hub.emit(ping, "/");
  hub.process_queue();
  // detach_owner removes every listener registered with &owner, released ones included, so the
  // count stays at 3.
  EXPECT_EQ(calls, 3);
}

TEST(Signals, AConnectionMayOutliveItsHub) {
  SignalConnection c;
  {
    SignalHub hub;
    c = hub.listen(ping, nullptr, [](const std::string&) {});
  }
  // The hub is gone, yet the connection still reports connected; disconnect must then finish
  // without reaching the destroyed hub.
  EXPECT_TRUE(c.connected());
  c.disconnect();  // nothing to reach: no crash
  EXPECT_FALSE(c.connected());
}

TEST(Signals, DetachingAnOwnerDropsItsListenersBeforeQueuedSignals) {
  SignalHub hub;
  int owner_tag = 0, calls = 0;
  // Both listeners are released, so only detach_owner on their owner tag can remove them.
  hub.listen(ping, &owner_tag, [&](const std::string&) { ++calls; }).release();
  hub.listen(ping, &owner_tag, [&](const std::string&) { ++calls; }).release();
  // This pass has nothing queued, but listener changes are applied at the start of a pass, so both
  // listeners are in place before the ping is queued.
  hub.process_queue();
  hub.emit(ping, "/");
  hub.detach_owner(&owner_tag);
  // The owner was detached after the emit but before the pass, and its listeners are gone before
  // the queued ping is delivered, so calls stays 0.
  hub.process_queue();
  EXPECT_EQ(calls, 0);
}

TEST(Signals, AHandlerErrorEndsThePassAndIsReported) {
  std::vector<std::string> reports;
  // The hub's error callback receives the thrown exception and a place string, which has the form
  // "signal <name>" as the expected report shows.
  SignalHub hub([&](std::exception_ptr e, const std::string& where) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reports.push_back(where + ": " + x.what());
    }
  });
  const SignalType<> bad{"bad"};
  auto failing = hub.listen(bad, nullptr, [](const std::string&) { throw std::runtime_error("boom"); });
  SignalSpy<> later(hub, ping);
  hub.emit(bad, "/");
  hub.emit(ping, "/");
  hub.process_queue();
  EXPECT_EQ(reports, std::vector<std::string>{"signal bad: boom"});
  // The throw ends the pass, so ping, queued behind bad, is held back rather than dropped.
  EXPECT_EQ(later.count(), 0u);
  hub.process_queue();
  EXPECT_EQ(later.count(), 1u) << "the rest goes with the next pass";
}

TEST(Signals, APayloadOfOtherTypesIsReportedWithBothTypeLists) {
  std::vector<std::string> reports;
  SignalHub hub([&](std::exception_ptr e, const std::string&) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reports.push_back(x.what());
    }
  });
  // Two handles of one name declared with different payloads: a programming error.
  const SignalType<std::string, int64_t> declared{"can;connect"};
  const SignalType<std::string> mistaken{"can;connect"};
  SignalSpy<std::string, int64_t> spy(hub, declared);
  // The name matches but the payload types do not. The declared listener is skipped, and the error
  // callback receives a message naming both payload tuples, with int64_t shown as long.
  hub.emit(mistaken, "can/0", "virtual");
  hub.process_queue();
  EXPECT_EQ(spy.count(), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "signal 'can;connect' carries std::tuple<std::string> but the listener expects "
            "std::tuple<std::string, long>");
}

// Payloads small enough to live in the queue and larger ones on the heap both arrive intact
// through a queue that grows (and so moves what it holds), and each is destroyed exactly once.
template <std::size_t Bytes>
struct Tracked {
  // Every constructor, copy and move included, increments *live and the destructor decrements it,
  // so *live equals the number of Tracked objects alive.
  int* live;
  int value;
  // Padding sets the size: Tracked<8> fits in SignalPayload::inline_size and Tracked<4096> does
  // not, as the static_assert below checks.
  std::array<char, Bytes> padding{};
  Tracked(int* l, int v) : live(l), value(v) { ++*live; }
  Tracked(const Tracked& o) : live(o.live), value(o.value), padding(o.padding) { ++*live; }
  Tracked(Tracked&& o) noexcept : live(o.live), value(o.value), padding(o.padding) { ++*live; }
  ~Tracked() { --*live; }
};

TEST(Signals, PayloadsInlineAndOnTheHeapArriveIntactAndAreDestroyedOnce) {
  using Small = Tracked<8>;
  using Large = Tracked<4096>;
  static_assert(sizeof(Small) <= SignalPayload::inline_size && sizeof(Large) > SignalPayload::inline_size);
  int live = 0;
  {
    SignalHub hub;
    const SignalType<Small, std::string> small{"small"};
    const SignalType<Large> large{"large"};
    std::vector<int> got;
    auto a = hub.listen(small, nullptr, [&](const std::string&, const Small& s, const std::string& text) {
      got.push_back(s.value);
      EXPECT_EQ(text, "a text long enough to live outside the string's own buffer");
    });
    auto b = hub.listen(large, nullptr, [&](const std::string&, const Large& l) { got.push_back(-l.value); });
    std::vector<int> sent;
    // Each small signal also carries a string longer than the string's own buffer, so that
    // heap-held text must survive every relocation of the queue.
    for (int i = 1; i <= 300; ++i) {
      hub.emit(small, "/", Small(&live, i), std::string("a text long enough to live outside the string's own buffer"));
      hub.emit(large, "/", Large(&live, i));
      sent.push_back(i);
      sent.push_back(-i);
    }
    // Each temporary passed to emit is destroyed after the call, leaving one queued copy per
    // signal: 300 small + 300 large = 600.
    EXPECT_EQ(live, 600) << "one queued copy of each";
    hub.process_queue();
    // got alternates i and -i because delivery follows emit order across both signal types.
    EXPECT_EQ(got, sent);
    EXPECT_EQ(live, 0);
    // This signal is never processed, so destroying the hub must destroy its queued payload and
    // bring live back to 0.
    hub.emit(small, "/", Small(&live, 1), std::string());
  }
  EXPECT_EQ(live, 0) << "what was still queued went with the hub";
}

TEST(Signals, ReadableTypeNames) {
  // std::string is shown by its short name, but other templates keep their default allocator
  // argument, as the vector case expects.
  EXPECT_EQ(readable_type_name(typeid(std::string)), "std::string");
  EXPECT_EQ(readable_type_name(typeid(std::vector<std::string>)), "std::vector<std::string, std::allocator<std::string>>");
  EXPECT_EQ(readable_type_name(typeid(int)), "int");
}
