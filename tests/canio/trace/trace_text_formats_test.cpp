// The exact text of the line formats, as documented by example lines, and can-utils reading the
// candump log.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "canio/trace/trace_text.h"
#include "canio/trace/trace_writer.h"
#include "support/process.h"
#include "trace_frames.h"

namespace corvel::canio::testing {
namespace {

// Binary mode keeps a trailing "\r", which the .trc expectations include; getline strips only the
// '\n'.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One frame of each kind, all on can0: extended data Rx at t, standard data Tx at t + 1.5 ms,
// extended remote with DLC 8 at t + 0.25 s, and an error frame at t + 1 s.
std::vector<Message> example_frames() {
  const double t = 1700000000.0;
  return {
      make_frame(t, 0x18FEF100, true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
      make_frame(t + 0.0015, 0x123, false, {0xAA, 0xBB, 0xCC}, false),
      make_remote(t + 0.25, 0x18EAFFF9, true, 8),
      make_error(t + 1.0),
  };
}

class TextFormatTest : public ::testing::Test {
protected:
  // Stops the writer before returning, so the test reads the file only after the writer has
  // finished with it.
  std::string write(const std::string& name, const std::vector<Message>& frames) {
    std::string path = m_dir.path() + "/" + name;
    auto writer = open_trace_writer(path);
    for (const Message& m : frames) writer->write(m);
    writer->stop();
    return path;
  }
  corvel::testing::TempDir m_dir;
};

// The header and footer counts let the test cut the frame lines out of the whole file.
struct ExampleCase {
  const char* extension;
  std::size_t header_lines;  // lines before the first frame
  std::size_t footer_lines;  // lines after the last frame
  std::vector<std::string> body;
};

TEST_F(TextFormatTest, FramesAreWrittenAsTheDocumentedExampleLines) {
  // Each body holds the four example frames in order. .asc and .trc give times from the first
  // frame, .trc in milliseconds (1.500 is 1.5 ms). .log and .txt give epoch seconds to the
  // microsecond, and .csv gives the shortest decimal text with data in base64. The error frame's
  // identifier differs from format to format.
  const ExampleCase cases[] = {
      {".asc", 5, 1,
       {" 0.000000 1  18FEF100x       Rx   d 8 00 11 22 33 44 55 66 77",
        " 0.001500 1  123             Tx   d 3 AA BB CC",
        " 0.250000 1  18EAFFF9x       Rx   r 8",
        " 1.000000 1  ErrorFrame"}},
      {".log", 0, 0,
       {"(1700000000.000000) can0 18FEF100#0011223344556677 R",
        "(1700000000.001500) can0 123#AABBCC T",
        "(1700000000.250000) can0 18EAFFF9#R8 R",
        "(1700000001.000000) can0 20000080# R"}},
      {".trc", 13, 0,
       {"      1         0.000 DT  1 18FEF100 Rx -  8    00 11 22 33 44 55 66 77\r",
        "      2         1.500 DT  1     0123 Tx -  3    AA BB CC\r",
        "      3       250.000 RR  1 18EAFFF9 Rx -  8\r",
        "      4      1000.000 ER  1 00000000 Rx -  0\r"}},
      {".csv", 1, 0,
       {"1700000000.0,0x18fef100,1,0,0,8,ABEiM0RVZnc=",
        "1700000000.0015,0x123,0,0,0,3,qrvM",
        "1700000000.25,0x18eafff9,1,1,0,8,",
        "1700000001.0,0x0,1,0,1,0,"}},
      {".txt", 0, 0,
       {"Timestamp: 1700000000.000000    ID: 18fef100    X Rx        DL:  8    00 11 22 33 44 55 66 77    Channel: can0",
        "Timestamp: 1700000000.001500    ID:     0123    S Tx        DL:  3    aa bb cc                   Channel: can0",
        "Timestamp: 1700000000.250000    ID: 18eafff9    X Rx R      DL:  8                               Channel: can0",
        "Timestamp: 1700000001.000000    ID: 00000000    X Rx   E    DL:  0                               Channel: can0"}},
  };
  for (const ExampleCase& c : cases) {
    SCOPED_TRACE(c.extension);
    auto lines = lines_of(write(std::string("example") + c.extension, example_frames()));
    // This check comes first, so the iterators built on the next line stay inside the vector.
    ASSERT_EQ(lines.size(), c.header_lines + c.body.size() + c.footer_lines);
    std::vector<std::string> body(lines.begin() + c.header_lines, lines.end() - c.footer_lines);
    EXPECT_EQ(body, c.body);
  }
}

// The regex accepts any weekday, month, day and hour, because the local time zone decides them.
// The year and ".000" are fixed because the first frame falls on a whole second.
TEST_F(TextFormatTest, HeadersCarryTheStartTimeAsTheirToolsExpect) {
  auto asc = lines_of(write("h.asc", example_frames()));
  const std::string date =
      R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d (0[1-9]|1[0-2]):\d\d:\d\d\.000 (am|pm) 2023)";
  EXPECT_TRUE(std::regex_match(asc[0], std::regex("date " + date))) << asc[0];
  EXPECT_EQ(asc[1], "base hex  timestamps absolute");
  EXPECT_TRUE(std::regex_match(asc[3], std::regex("Begin Triggerblock " + date))) << asc[3];
  EXPECT_EQ(asc[4], " 0.000000 Start of measurement");
  EXPECT_EQ(asc.back(), "End TriggerBlock");

  auto trc = lines_of(write("h.trc", example_frames()));
  EXPECT_EQ(trc[0], ";$FILEVERSION=2.1\r");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(trc[1], m, std::regex(R"(;\$STARTTIME=(\d+\.\d{10})\r)"))) << trc[1];
  std::time_t start = 1700000000;
  std::tm local{};
  localtime_r(&start, &local);
  // The expected value is the local time in days, plus 25569. With tm_gmtoff 0 it is 25569 +
  // 1700000000 / 86400 = 45244.925926 (rounded), and the 1e-9 tolerance sits well below one second
  // (about 1.2e-5 days).
  EXPECT_NEAR(std::stod(m[1]), 25569.0 + (1700000000.0 + local.tm_gmtoff) / 86400.0, 1e-9);
  EXPECT_EQ(trc[2], ";$COLUMNS=N,O,T,B,I,d,R,L,D\r");

  // With no frames, the .csv file is only its column header line.
  auto csv = lines_of(write("h.csv", {}));
  EXPECT_EQ(csv, std::vector<std::string>{"timestamp,arbitration_id,extended,remote,error,dlc,data"});
}

TEST_F(TextFormatTest, CandumpInterfaceNamesKeepTheLineReadable) {
  // Pairs of channel and expected interface name. An empty channel becomes can0 and a bare number
  // 2 becomes can2. In "my bus (1)#x" the space, both parentheses and '#' each become '_'.
  const std::pair<const char*, const char*> cases[] = {
      {"", "can0"}, {"vcan1", "vcan1"}, {"2", "can2"}, {"my bus (1)#x", "my_bus__1__x"}};
  std::vector<Message> frames;
  for (const auto& [channel, name] : cases) frames.push_back(make_frame(1700000000.0, 0x123, false, {}, true, channel));
  auto lines = lines_of(write("names.log", frames));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], std::string("(1700000000.000000) ") + cases[i].second + " 123# R");
}

// can-utils reads the candump log: log2asc converts every frame with its identifier, direction,
// kind, DLC and data, and times from the first frame.
TEST_F(TextFormatTest, CandumpLogIsAcceptedByLog2asc) {
  auto frames = contract_frames();
  std::string path = write("all.log", frames);
  // Each interface named after the path maps to a bus number. The test expects bus_index + 1 in
  // the second column.
  auto result = corvel::testing::run_process({"/usr/bin/log2asc", "-I", path, "can0", "can1", "vcan2"}, "");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    // Only rows whose first word starts with a digit are kept as frame rows, and the next check
    // demands exactly one per frame.
    if (!row.empty() && std::isdigit(static_cast<unsigned char>(row[0][0]))) rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), frames.size()) << result.out;
  int64_t t0 = trace_text::to_micros(frames[0].timestamp);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Message& e = frames[i];
    SCOPED_TRACE(::testing::Message() << "frame " << i);
    const auto& row = rows[i];
    // Times are compared in whole microseconds, measured from the first frame.
    EXPECT_EQ(trace_text::to_micros(std::stod(row[0])), trace_text::to_micros(e.timestamp) - t0);
    EXPECT_EQ(row[1], std::to_string(trace_text::bus_index(e.channel) + 1));
    if (e.is_error_frame) {
      EXPECT_EQ(row[2], "ErrorFrame");
      continue;
    }
    char id[16];
    // Upper-case hex with an 'x' suffix for extended identifiers, as the converted rows write
    // them.
    std::snprintf(id, sizeof id, e.is_extended_id ? "%Xx" : "%X", e.arbitration_id);
    // row[0] and row[1] are reused because they are checked above. Comparing whole vectors also
    // fails if the row has any extra word after the data.
    std::vector<std::string> expected = {row[0], row[1], id, e.is_rx ? "Rx" : "Tx",
                                         e.is_remote_frame ? "r" : "d", std::to_string(e.dlc)};
    if (!e.is_remote_frame) {
      for (uint8_t b : e.payload()) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        expected.push_back(hex);
      }
    }
    EXPECT_EQ(row, expected);
  }
}

// canplayer with every logged interface hooked to standard output replays the file without
// sending a frame. It still opens a CAN socket first, which a kernel without CAN refuses.
TEST_F(TextFormatTest, CandumpLogIsReplayedByCanplayerToStandardOutput) {
  auto frames = contract_frames();
  std::string path = write("all.log", frames);
  auto result = corvel::testing::run_process(
      {"/usr/bin/canplayer", "-I", path, "-t", "stdout=can0", "stdout=can1", "stdout=vcan2"}, "");
  // This message means the socket could not be opened, so the test skips rather than fails.
  if (result.err.find("Address family not supported") != std::string::npos)
    GTEST_SKIP() << "this kernel has no CAN sockets, so canplayer cannot start";
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream out(result.out);
  std::size_t lines = 0;
  // Blank lines are not counted; each replayed frame is expected to give exactly one line.
  for (std::string line; std::getline(out, line);) lines += !line.empty();
  EXPECT_EQ(lines, frames.size()) << result.out;
}

}  // namespace
}  // namespace corvel::canio::testing
