// Round-trip contract every trace format goes through: Corvel writes a file, python-can's
// LogReader (an independent reader run as a separate process) reads it back, and every field the
// format carries must come back unchanged, times to the microsecond. Each format declares what it
// cannot carry, and the suite checks exactly the rest. The plain-text format, which no tool
// reads, is read back by the suite's own column reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "canio/trace/trace_text.h"
#include "canio/trace/trace_writer.h"
#include "python_reader.h"
#include "txt_reader.h"
#include "support/process.h"
#include "trace_frames.h"

namespace corvel::canio::testing {
namespace {

// How the reader reports the channel: not at all, as the 0-based bus number, as the 1-based bus
// number stored in the file, or as the interface name.
constexpr double TraceWriterSyncInterval = 1.0;  // seconds of frame time between syncs

enum class Channel { none, bus_number, bus_number_from_1, name };

enum class Reader { python_can, plain_text };

struct FormatLimits {
  const char* extension;
  Reader reader;
  bool absolute_time;  // reader gives epoch times; else times from the file's start
  bool direction;      // Rx/Tx survives
  Channel channel;
  bool remote_frames;  // the reader returns remote frames (else it skips them)
  bool error_frames;   // the reader returns error frames (else it skips them)
  bool error_details;  // error frames keep identifier and data
};

std::ostream& operator<<(std::ostream& os, const FormatLimits& f) { return os << f.extension; }

// The readers' limits, as python-can 4.1 reads these formats. PEAK 2.1 has remote (RR) and error
// (ER) records, which Corvel writes, but that reader skips them.
const FormatLimits formats[] = {
    {".asc", Reader::python_can, false, true, Channel::bus_number, true, true, false},
    {".blf", Reader::python_can, true, true, Channel::bus_number, true, true, true},
    {".csv", Reader::python_can, true, false, Channel::none, true, true, true},
    {".db", Reader::python_can, true, false, Channel::none, true, true, true},
    {".log", Reader::python_can, true, true, Channel::name, true, true, false},
    {".trc", Reader::python_can, false, true, Channel::bus_number_from_1, false, false, false},
    {".txt", Reader::plain_text, true, true, Channel::name, true, true, true},
};

std::vector<ReadFrame> read_back(const std::string& path) {
  const FormatLimits& f = ::testing::TestWithParam<FormatLimits>::GetParam();
  return f.reader == Reader::python_can ? read_with_python_can(path) : read_plain_text(path);
}

std::string hex_of(const Message& m) {
  std::string s;
  if (m.is_remote_frame) return s;
  for (uint8_t b : m.payload()) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

// Frames the reader is expected to return, in order.
std::vector<Message> readable(const FormatLimits& f, const std::vector<Message>& written) {
  std::vector<Message> out;
  for (const Message& m : written) {
    if (m.is_remote_frame && !f.remote_frames) continue;
    if (m.is_error_frame && !f.error_frames) continue;
    out.push_back(m);
  }
  return out;
}

void expect_same(const FormatLimits& f, const std::vector<Message>& written,
                 const std::vector<ReadFrame>& read) {
  std::vector<Message> expected = readable(f, written);
  ASSERT_EQ(read.size(), expected.size());
  int64_t start = written.empty() ? 0 : trace_text::to_micros(written.front().timestamp);
  start -= start % 1000;  // files with a start time start at the first frame's millisecond
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Message& e = expected[i];
    const ReadFrame& r = read[i];
    SCOPED_TRACE(::testing::Message() << f.extension << " frame " << i << " id 0x" << std::hex
                                      << e.arbitration_id);
    int64_t micros = trace_text::to_micros(e.timestamp);
    EXPECT_EQ(trace_text::to_micros(r.timestamp), f.absolute_time ? micros : micros - start);
    EXPECT_EQ(r.is_error_frame, e.is_error_frame);
    if (e.is_error_frame && !f.error_details) continue;
    EXPECT_EQ(r.arbitration_id, e.arbitration_id);
    EXPECT_EQ(r.is_extended_id, e.is_extended_id);
    EXPECT_EQ(r.is_remote_frame, e.is_remote_frame);
    EXPECT_EQ(r.dlc, e.dlc);
    EXPECT_EQ(r.data_hex, hex_of(e));
    if (f.direction) {
      EXPECT_EQ(r.is_rx, e.is_rx);
    }
    if (f.channel == Channel::bus_number) {
      EXPECT_EQ(r.channel, std::to_string(trace_text::bus_index(e.channel)));
    } else if (f.channel == Channel::bus_number_from_1) {
      EXPECT_EQ(r.channel, std::to_string(trace_text::bus_index(e.channel) + 1));
    } else if (f.channel == Channel::name) {
      EXPECT_EQ(r.channel, e.channel.empty() ? "can0" : e.channel);
    }
  }
}

class TraceRoundTrip : public ::testing::TestWithParam<FormatLimits> {
protected:
  // What a crash at this moment would leave on disk: the file, and a database's write-ahead log.
  std::string copy_as_after_a_crash() const {
    std::string copy = file("copy");
    std::filesystem::copy_file(file(), copy);
    if (std::filesystem::exists(file() + "-wal")) std::filesystem::copy_file(file() + "-wal", copy + "-wal");
    return copy;
  }

  std::string file(const std::string& stem = "trace") const {
    return m_dir.path() + "/" + stem + GetParam().extension;
  }
  corvel::testing::TempDir m_dir;
};

TEST_P(TraceRoundTrip, EveryFieldTheFormatCarriesReadsBackUnchanged) {
  auto frames = contract_frames();
  auto writer = open_trace_writer(file());
  for (const Message& m : frames) ASSERT_TRUE(writer->write(m));
  writer->stop();
  expect_same(GetParam(), frames, read_back(file()));
}

TEST_P(TraceRoundTrip, ManyFramesAcrossBuffersAndContainersAllReadBack) {
  // Enough frames to fill several output blocks (and several compressed containers in a .blf),
  // with every kind of frame and data length recurring at uneven periods, so that neighbouring
  // records and batched rows differ in every field.
  std::vector<Message> frames;
  for (uint32_t i = 0; i < 30000; ++i) {
    Message m;
    if (i % 11 == 3) {
      m = make_error(1700000000.0 + i * 0.000137, i % 2 ? "can1" : "can0", 0x4 << (i % 4),
                     {0, static_cast<uint8_t>(i), 0, 0, 0, 0, 0x60, 0});
    } else if (i % 7 == 2) {
      m = make_remote(1700000000.0 + i * 0.000137, (0x18EA0000 + i) & 0x1FFFFFFF, true,
                      static_cast<uint8_t>(i % 9), i % 3 != 0, i % 2 ? "can1" : "can0");
    } else {
      m = make_frame(1700000000.0 + i * 0.000137, (0x18F00000 + i) & 0x1FFFFFFF, true, {},
                     i % 3 != 0, i % 2 ? "can1" : "can0");
      std::vector<uint8_t> data(i % 9);
      for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i * 7 + k);
      m.set_payload(data);
    }
    if (i % 5 == 0 && !m.is_error_frame) {
      m.is_extended_id = false;
      m.arbitration_id = i & 0x7FF;
    }
    frames.push_back(m);
  }
  auto writer = open_trace_writer(file());
  for (const Message& m : frames) writer->write(m);
  writer->stop();
  expect_same(GetParam(), frames, read_back(file()));
}

TEST_P(TraceRoundTrip, FileWithoutFramesIsAValidEmptyTrace) {
  open_trace_writer(file())->stop();
  EXPECT_TRUE(read_back(file()).empty());
}

TEST_P(TraceRoundTrip, HeaderIsOnDiskOnceTheFirstFrameIsWritten) {
  // A program that dies after the first frame leaves a file the reader accepts, before any stop.
  auto frames = contract_frames();
  auto writer = open_trace_writer(file());
  ASSERT_TRUE(writer->write(frames[0]));
  read_back(copy_as_after_a_crash());  // fails the test if the reader rejects the file
  writer->stop();
  expect_same(GetParam(), {frames[0]}, read_back(file()));
}

TEST_P(TraceRoundTrip, UpperCaseExtensionSelectsTheSameFormat) {
  std::string ext = GetParam().extension;
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string path = m_dir.path() + "/UPPER" + ext;
  auto frames = contract_frames();
  auto writer = open_trace_writer(path);
  for (const Message& m : frames) writer->write(m);
  writer->stop();
  // python-can chooses its reader by the lower-case suffix: give it a lower-case name.
  std::filesystem::rename(path, file("lower"));
  expect_same(GetParam(), frames, read_back(file("lower")));
}

TEST_P(TraceRoundTrip, SecondOfTraceTimeOnAQuietBusReachesTheDiskWithoutStop) {
  // Far fewer frames than a buffer holds: the frame one second after the first makes the writer
  // sync, so everything up to it is on disk although no block filled up.
  auto frames = contract_frames();
  std::vector<Message> written;
  auto writer = open_trace_writer(file());
  for (const Message& m : frames) {
    writer->write(m);
    written.push_back(m);
    if (m.timestamp >= frames[0].timestamp + TraceWriterSyncInterval) break;
  }
  ASSERT_LT(written.size(), frames.size());
  expect_same(GetParam(), written, read_back(copy_as_after_a_crash()));
  writer->stop();
}

TEST_P(TraceRoundTrip, DestroyingAWriterWithoutStopKeepsEveryFrame) {
  auto frames = contract_frames();
  {
    auto writer = open_trace_writer(file());
    for (const Message& m : frames) writer->write(m);
  }
  expect_same(GetParam(), frames, read_back(file()));
}

INSTANTIATE_TEST_SUITE_P(Formats, TraceRoundTrip, ::testing::ValuesIn(formats),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

}  // namespace
}  // namespace corvel::canio::testing
