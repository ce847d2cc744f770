// The thread rule for commands and settings: command lines from several threads at once (a timer
// on the scheduler thread, the console on this one) against a reader of the store; and the hop to
// the main thread. Meant to run under ThreadSanitizer (make check-tsan) as well.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "engine/engine.h"
#include "engine/settings.h"
#include "support/process.h"

using namespace corvel;

TEST(ThreadRule, SetFromATimerAgainstFlushAndAReader) {
  corvel::testing::TempDir dir;
  EngineConfig config;
  config.settings_file = dir.path() + "/Corvel.cfg";
  config.ansi = false;
  Engine engine(std::move(config));
  engine.set_engine_lifecycle(EngineLifecycle::Boot);  // the scheduler thread runs from here
  auto ctx = engine.get_context("stress");
  ctx->set_attr("value", Value(0));
  engine.set_timer("set -p stress value {index}\n", "stress", 0, 0.001);

  std::atomic<bool> done{false};
  std::atomic<int64_t> reads{0};
  std::jthread reader([&] {
    while (!done) {
      auto text = engine.settings().read_raw("stress", "value");
      (void)engine.settings().configuration_text();
      (void)ctx->attr_value("value");
      engine.console(".set -p stress\n");
      if (text) ++reads;
    }
  });
  // Flush while the timer sets, until it has set the value 50 times (or ten seconds passed).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int flushes = 0;
  while ((flushes < 5 || ctx->attr<int64_t>("value") < 50) && std::chrono::steady_clock::now() < deadline) {
    engine.console(".flush\n");
    ++flushes;
  }
  done = true;
  reader.join();
  const int64_t last = ctx->attr<int64_t>("value");
  EXPECT_GE(last, 50) << "the timer kept running beside the console";
  EXPECT_GT(reads.load(), 0);

  engine.request_shutdown();
  std::ifstream in(dir.path() + "/Corvel.cfg");
  std::string profile((std::istreambuf_iterator<char>(in)), {});
  auto at = profile.find("[stress]\nvalue = ");
  ASSERT_NE(at, std::string::npos) << profile;
  EXPECT_GE(std::stoll(profile.substr(at + 17)), last) << "the final save holds the last value set";
}

TEST(ThreadRule, TheMainThreadHopIsInjected) {
  corvel::testing::TempDir dir;
  ManualClock clock;
  EngineConfig config;
  config.settings_file = dir.path() + "/Corvel.cfg";
  config.clock = &clock;
  Engine engine(std::move(config));
  std::vector<std::string> ran;

  // Default: the next pass over main-thread jobs runs it, a pass over default jobs does not.
  engine.call_in_main_thread([&] { ran.push_back("default"); });
  engine.scheduler_default();
  EXPECT_TRUE(ran.empty());
  engine.scheduler_main();
  EXPECT_EQ(ran, std::vector<std::string>{"default"});

  // A GUI installs its own hop (wx's CallAfter); here a queue stands in for the event loop.
  std::vector<std::function<void()>> event_loop;
  engine.set_main_dispatch([&](std::function<void()> fn) { event_loop.push_back(std::move(fn)); });
  engine.call_in_main_thread([&] { ran.push_back("gui"); });
  engine.scheduler_main();
  ASSERT_EQ(event_loop.size(), 1u);
  EXPECT_EQ(ran.size(), 1u) << "not the scheduler's any more";
  event_loop.front()();
  EXPECT_EQ(ran.back(), "gui");

  engine.set_main_dispatch({});  // back to the default
  engine.call_in_main_thread([&] { ran.push_back("again"); });
  engine.scheduler_main();
  EXPECT_EQ(ran.back(), "again");
  EXPECT_EQ(event_loop.size(), 1u);
}
