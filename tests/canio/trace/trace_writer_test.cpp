// The writers' shared behaviour: choosing the format, the error texts, stop and the threads that
// call write and stop, and the exact text of each format's lines.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "canio/trace/errors.h"
#include "canio/trace/trace_writer.h"
#include "python_reader.h"
#include "support/process.h"
#include "trace_frames.h"

namespace corvel::canio::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string error_of(const std::string& path) {
  try {
    open_trace_writer(path);
  } catch (const CanTraceError& e) {
    return e.what();
  }
  return "no error";
}

class TraceWriterTest : public ::testing::Test {
protected:
  std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }
  corvel::testing::TempDir m_dir;
};

TEST_F(TraceWriterTest, FormatsAreOfferedInTheFilePickersOrder) {
  std::string list;
  for (const TraceFormat& f : trace_formats()) list += std::string(f.extension) + " ";
  EXPECT_EQ(list, ".asc .blf .csv .db .log .trc .txt ");
}

TEST_F(TraceWriterTest, UnknownOrMissingExtensionIsRefusedAndCreatesNothing) {
  const std::string known = "; known extensions: .asc, .blf, .csv, .db, .log, .trc, .txt";
  EXPECT_EQ(error_of(file("run.xyz")),
            "Unknown trace file extension \".xyz\" in \"" + file("run.xyz") + "\"" + known);
  EXPECT_EQ(error_of(file("run.log.gz")),
            "Unknown trace file extension \".gz\" in \"" + file("run.log.gz") + "\"" + known);
  EXPECT_EQ(error_of(file("run")), "Trace file \"" + file("run") + "\" has no extension" + known);
  EXPECT_EQ(error_of(file("run.")), "Trace file \"" + file("run.") + "\" has no extension" + known);
  EXPECT_TRUE(fs::is_empty(m_dir.path()));
}

TEST_F(TraceWriterTest, FileThatCannotBeCreatedNamesThePathAndTheReason) {
  fs::create_directory(file("taken.log"));
  for (const TraceFormat& f : trace_formats()) {
    SCOPED_TRACE(f.extension);
    std::string missing = file("no/such/folder/run") + std::string(f.extension);
    EXPECT_EQ(error_of(missing),
              "Cannot create trace file \"" + missing + "\": No such file or directory");
  }
  EXPECT_EQ(error_of(file("taken.log")),
            "Cannot create trace file \"" + file("taken.log") + "\": Is a directory");
}

TEST_F(TraceWriterTest, DatabaseThatIsNotADatabaseIsAClearError) {
  std::ofstream(file("notes.db")) << "these are notes, not a database\n";
  EXPECT_EQ(error_of(file("notes.db")),
            "Cannot open trace database \"" + file("notes.db") + "\": file is not a database");
}

// A full disk is reported with the file's name, never taken for success; the writer ends stopped.
TEST_F(TraceWriterTest, FullDiskIsReportedWhenTheDataIsWritten) {
  fs::create_symlink("/dev/full", file("full.csv"));
  EXPECT_EQ(error_of(file("full.csv")),
            "Cannot write trace file \"" + file("full.csv") + "\": No space left on device");

  fs::create_symlink("/dev/full", file("full.log"));
  auto writer = open_trace_writer(file("full.log"));
  EXPECT_TRUE(writer->write(make_frame(1700000000.5, 0x123, false, {1})));
  try {
    writer->stop();
    ADD_FAILURE() << "stop reported success on a full disk";
  } catch (const CanTraceError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot write trace file \"" + file("full.log") + "\": No space left on device");
  }
  EXPECT_TRUE(writer->stopped());
  EXPECT_NO_THROW(writer->stop());
}

// The binary log compresses and writes on a thread of its own: a failure there still reaches the
// caller, on a later write or at stop, and nothing hangs.
TEST_F(TraceWriterTest, BinaryLogFailureOnItsWritingThreadReachesTheCaller) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1000;  // room for the header, not for the first container
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  {
    auto writer = open_trace_writer(file("big.blf"));
    try {
      // Five seconds of frames, 1 ms apart: every second of them ends in a container and a sync.
      for (uint32_t i = 0; i < 5000; ++i)
        writer->write(make_frame(1700000000.0 + i * 1e-3, i, true, {uint8_t(i), 1, 2, 3, 4, 5, 6, 7}));
      writer->stop();
    } catch (const CanTraceError& e) {
      error = e.what();
    }
    try {
      writer->stop();  // when the failure came from a write, stop may report it once more
    } catch (const CanTraceError& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
    EXPECT_TRUE(writer->stopped());
    EXPECT_NO_THROW(writer->stop());
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(error, "Cannot write trace file \"" + file("big.blf") + "\": File too large");
}

TEST_F(TraceWriterTest, StopIsFinalAndRepeatable) {
  auto writer = open_trace_writer(file("run.log"));
  Message m = make_frame(1700000000.5, 0x123, false, {1});
  EXPECT_FALSE(writer->stopped());
  EXPECT_TRUE(writer->write(m));
  writer->stop();
  EXPECT_TRUE(writer->stopped());
  EXPECT_FALSE(writer->write(m));
  writer->stop();
  EXPECT_EQ(read_file(file("run.log")), "(1700000000.500000) can0 123#01 R\n");
}

TEST_F(TraceWriterTest, DatabaseTraceAppendsToAnExistingTable) {
  auto frames = contract_frames();
  auto first = open_trace_writer(file("run.db"));
  for (std::size_t i = 0; i < 3; ++i) first->write(frames[i]);
  first->stop();
  auto second = open_trace_writer(file("run.db"));
  for (std::size_t i = 3; i < 5; ++i) second->write(frames[i]);
  second->stop();
  // Back to one self-contained file once stopped.
  EXPECT_FALSE(fs::exists(file("run.db") + "-wal"));
  auto read = read_with_python_can(file("run.db"));
  ASSERT_EQ(read.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(read[i].arbitration_id, frames[i].arbitration_id);
}

// A .csv time is the shortest text that reads back as the same double, as python writes floats:
// the reader gets the very double back and prints it exactly as the file has it.
TEST_F(TraceWriterTest, CsvTimesReadBackAsTheSameDoubleInTheSameText) {
  std::mt19937_64 rng(11);
  std::vector<double> times = {1.0, 1e-5, 0.0001, 0.5, 123456789.123456, 1e15, 1e16, 1.5e20,
                               1700000000.0, 1700000000.000001, 8589934591.999999, 8589934592.5};
  for (int i = 0; i < 300; ++i) {
    times.push_back(1700000000.0 + static_cast<double>(rng() % 100000000000ull) * 1e-6);  // whole µs
    times.push_back(1700000000.0 + std::ldexp(static_cast<double>(rng() % (1ull << 40)), -10));  // any double
  }
  auto writer = open_trace_writer(file("times.csv"));
  for (double t : times) writer->write(make_frame(t, 0x1, true, {}));
  writer->stop();
  auto read = read_with_python_can(file("times.csv"));
  ASSERT_EQ(read.size(), times.size());
  std::vector<std::string> lines;
  std::istringstream csv(read_file(file("times.csv")));
  for (std::string line; std::getline(csv, line);) lines.push_back(line.substr(0, line.find(',')));
  for (std::size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(lines[i + 1]);
    EXPECT_EQ(read[i].timestamp, times[i]);
    EXPECT_EQ(read[i].timestamp_text, lines[i + 1]);
  }
}

// The reader thread of a bus writes while another thread stops the trace: every frame whose write
// was accepted is in the file, and nothing is written after stop.
TEST_F(TraceWriterTest, StopFromAnotherThreadLosesNoAcceptedFrame) {
  for (const char* ext : {".blf", ".csv", ".db"}) {
    SCOPED_TRACE(ext);
    std::string path = file(std::string("threads") + ext);
    auto writer = open_trace_writer(path);
    std::atomic<uint32_t> accepted{0};
    std::jthread reader([&] {
      for (uint32_t i = 0;; ++i) {
        Message m = make_frame(1700000000.0 + i * 1e-4, i & 0x1FFFFFFF, true, {uint8_t(i)});
        if (!writer->write(m)) break;
        accepted.store(i + 1, std::memory_order_release);
      }
    });
    while (accepted.load(std::memory_order_acquire) < 5000) std::this_thread::yield();
    writer->stop();
    reader.join();
    auto read = read_with_python_can(path);
    ASSERT_EQ(read.size(), accepted.load());
    EXPECT_EQ(read.back().arbitration_id, accepted.load() - 1);
  }
}

// Lines hold offsets from the header's start date (whole milliseconds); together they give the
// exact epoch times back.
TEST_F(TraceWriterTest, AscHeaderDateAndOffsetsGiveTheAbsoluteTimesBack) {
  auto frames = contract_frames();
  auto writer = open_trace_writer(file("run.asc"));
  for (const Message& m : frames) writer->write(m);
  writer->stop();
  auto read = read_with_python_can(file("run.asc"), true);
  ASSERT_EQ(read.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(std::llround(read[i].timestamp * 1e6), std::llround(frames[i].timestamp * 1e6));
}

TEST_F(TraceWriterTest, BinaryLogHeaderHoldsTheTotalsAfterStop) {
  auto frames = contract_frames();
  auto writer = open_trace_writer(file("run.blf"));
  for (const Message& m : frames) writer->write(m);
  writer->stop();
  std::string bytes = read_file(file("run.blf"));
  ASSERT_GE(bytes.size(), 144u);
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  auto u64 = [&](std::size_t at) { return uint64_t{u32(at)} | uint64_t{u32(at + 4)} << 32; };
  EXPECT_EQ(bytes.substr(0, 4), "LOGG");
  EXPECT_EQ(u32(4), 144u);
  EXPECT_EQ(u64(16), bytes.size());
  EXPECT_EQ(u32(32), frames.size());
  // Three containers (the frames at +1 s, +2.5 s and +3600 s each end a second of trace time and
  // sync), each with a 32-byte header, holding 14 frames of 48 bytes and 2 error frames of 64.
  EXPECT_EQ(u64(24), 144u + 3u * 32u + 14u * 48u + 2u * 64u);
  // Start: the first frame's local time to the millisecond; stop: the last frame's.
  std::time_t first = 1700000000, last = 1700003600;
  std::tm a{}, b{};
  localtime_r(&first, &a);
  localtime_r(&last, &b);
  EXPECT_EQ(u16(40), unsigned(a.tm_year + 1900));
  EXPECT_EQ(u16(42), unsigned(a.tm_mon + 1));
  EXPECT_EQ(u16(46), unsigned(a.tm_mday));
  EXPECT_EQ(u16(48), unsigned(a.tm_hour));
  EXPECT_EQ(u16(52), unsigned(a.tm_sec));
  EXPECT_EQ(u16(54), 456u);
  EXPECT_EQ(u16(64), unsigned(b.tm_hour));
  EXPECT_EQ(u16(70), 456u);
}

}  // namespace
}  // namespace corvel::canio::testing
