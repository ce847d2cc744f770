// Real-world DBC files: a lenient load reads around what they get wrong and says what it did, one
// warning per oddity with file and line; a strict load refuses the same files with the same text.
// Each fixture under data/ shows one family of oddities.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "candb/database.h"
#include "candb/errors.h"

namespace corvel::candb {
namespace {

// CORVEL_TEST_DATA_DIR is a string literal, so it joins "/" at compile time, and the fixture name
// is appended after that.
std::string fixture(const char* name) {
  return std::string(CORVEL_TEST_DATA_DIR "/") + name;
}

// A warning as the lenient load should report it: its line in the fixture and its text without the
// path.
struct Expected {
  int line;
  std::string text;
};

// The warnings are listed in the order the load reports them; an empty list means the file also
// loads strictly.
struct FixtureCase {
  const char* file;
  std::vector<Expected> warnings;
};

class LenientFixtures : public ::testing::TestWithParam<FixtureCase> {};

// Each expected warning must match in order: its line, its text, and the "path:line: text" form
// that to_string gives.
TEST_P(LenientFixtures, LoadWithOneWarningPerOddityAndFailStrictly) {
  const auto& c = GetParam();
  const std::string path = fixture(c.file);
  const Database db = load_dbc_file(path, full_frame_id_mask, DbcMode::lenient);
  ASSERT_EQ(db.warnings().size(), c.warnings.size());
  for (size_t i = 0; i < c.warnings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(db.warnings()[i].line, c.warnings[i].line);
    EXPECT_EQ(db.warnings()[i].text, c.warnings[i].text);
    EXPECT_EQ(db.warnings()[i].to_string(),
              fmt::format("{}:{}: {}", path, c.warnings[i].line, c.warnings[i].text));
  }
  if (c.warnings.empty()) {
    EXPECT_NO_THROW(load_dbc_file(path, full_frame_id_mask, DbcMode::strict));
    return;
  }
  // A strict load stops at the first oddity and throws its text cut before "; ", which drops the
  // part telling how the lenient load went on: "unknown keyword 'FOO_'; statement skipped" becomes
  // path:17: unknown keyword 'FOO_'. When a text has no "; ", find gives npos and substr keeps all
  // of it.
  const Expected& first = c.warnings.front();
  try {
    load_dbc_file(path, full_frame_id_mask, DbcMode::strict);
    FAIL() << "loaded strictly";
  } catch (const DbcError& e) {
    EXPECT_EQ(e.what(), fmt::format("{}:{}: {}", path, first.line,
                                    first.text.substr(0, first.text.find("; "))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealWorldOddities, LenientFixtures,
    ::testing::Values(
        FixtureCase{"unknown_statements.dbc",
                    {{17, "unknown keyword 'FOO_'; statement skipped"},
                     {18, "unknown keyword 'XYZ_'; statement skipped"}}},
        FixtureCase{"independent_signals.dbc", {}},
        FixtureCase{"dangling_references.dbc",
                    {{9, "no message with identifier 999; transmitter list skipped"},
                     {10, "no node named Gateway; comment skipped"},
                     {11, "no message with identifier 300; comment skipped"},
                     {12, "message STATUS has no signal Gear; comment skipped"},
                     {16, "no message with identifier 300; attribute skipped"},
                     {18, "attribute Kind has no value 7; attribute skipped"},
                     {19, "message STATUS has no signal Gear; value description skipped"},
                     {20, "no message with identifier 300; value description skipped"},
                     {22, "message STATUS has no signal Gear; value type skipped"}}},
        FixtureCase{"long_signal.dbc",
                    {{7,
                      "signal Tail does not fit in a message of 8 bytes; kept, decoded only from "
                      "frames of at least 9 bytes"},
                     {8,
                      "signal Far does not fit in a message of 8 bytes; kept, decoded only from "
                      "frames of at least 9 bytes"}}},
        FixtureCase{"multiplex_oddities.dbc",
                    {{7, "invalid multiplex indicator 'm'; signal Bare skipped"},
                     {8, "invalid multiplex indicator 'mx'; signal Odd skipped"},
                     {10, "message MUX has two signals named First; second one skipped"},
                     {11, "signal Flat has an invalid factor or offset; signal Flat skipped"}}},
        FixtureCase{"sloppy_names.dbc",
                    {{3, "name '1stEcu' starts with a digit; read as it is"},
                     {5, "name '1stEcu' starts with a digit; read as it is"},
                     {5,
                      "message GEAR has identifier 0x1234, too large for standard frames; read as "
                      "extended"},
                     {6, "name '2ndGear' starts with a digit; read as it is"},
                     {9, "name '1stEcu' starts with a digit; read as it is"},
                     {11, "expected ';', found 'CM_'; comment read to its end"}}}),
    [](const auto& info) {
      // The test name is the file name up to its first '.', with each '_' written as 'X', so
      // unknown_statements.dbc gives unknownXstatements.
      std::string name = info.param.file;
      std::string out;
      for (char c : name.substr(0, name.find('.'))) out += (c == '_') ? 'X' : c;
      return out;
    });

// Skipping an unknown statement does not swallow what follows it: the comment and the receivers
// after it are still read.
TEST(LenientDbc, SkipsUnknownStatementsAndKeepsWhatFollows) {
  const Database db = load_dbc_file(fixture("unknown_statements.dbc"));
  ASSERT_EQ(db.messages().size(), 2u);
  EXPECT_EQ(db.message("CMD").comment(), "Command");
  EXPECT_EQ(db.message("CMD").signal("Level").receivers(), std::vector<std::string>{"Ecu"});
  EXPECT_EQ(db.message("STATUS").signals().size(), 1u);
}

// The VECTOR__INDEPENDENT_SIG_MSG message is not kept: neither its name nor identifier 0x40000000
// finds a message, and one message remains.
TEST(LenientDbc, IndependentSignalsMessageIsNoFrameWhateverItsFlag) {
  const Database db = load_dbc_file(fixture("independent_signals.dbc"));
  ASSERT_EQ(db.messages().size(), 1u);
  EXPECT_EQ(db.find_message("VECTOR__INDEPENDENT_SIG_MSG"), nullptr);
  EXPECT_EQ(db.find_message_by_id(0x40000000), nullptr);
}

// Only the references to missing nodes, messages, signals or values are dropped; the annotations
// naming existing ones still apply, and attribute Kind with its undefined value 7 is not stored.
TEST(LenientDbc, DanglingAnnotationsAreDroppedOthersKept) {
  const Database db = load_dbc_file(fixture("dangling_references.dbc"));
  const Message& status = db.message("STATUS");
  EXPECT_EQ(status.senders(), std::vector<std::string>{"Ecu"});
  EXPECT_EQ(status.cycle_time(), 100);
  EXPECT_EQ(status.signal("Speed").comment(), "Vehicle speed");
  EXPECT_EQ(status.signal("Mode").value_table(), (ValueTable{{0, "Off"}, {1, "On"}}));
  EXPECT_FALSE(status.signal("Mode").attributes().contains("Kind"));
}

TEST(LenientDbc, SignalPastTheMessageIsDecodedOnlyFromLongEnoughFrames) {
  const Database db = load_dbc_file(fixture("long_signal.dbc"));
  const Message& m = db.message("SHORT");
  ASSERT_EQ(m.signals().size(), 3u);
  // bytes_needed is the frame length a signal needs, 9 for Tail.
  EXPECT_EQ(m.signal("Tail").bytes_needed(), 9u);

  const std::vector<uint8_t> eight{1, 0, 0, 0, 0, 0, 0, 0x50};
  // An 8-byte frame is long enough for the message, so it decodes; Tail and Far come out as NaN,
  // and decode_map leaves them out.
  const auto values = m.decode(eight);
  EXPECT_EQ(values[0], 1.0);
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_TRUE(std::isnan(values[2]));
  EXPECT_EQ(m.decode_map(eight), (std::map<std::string, double, std::less<>>{{"Head", 1.0}}));

  const std::vector<uint8_t> nine{1, 0, 0, 0, 0, 0, 0, 0x50, 0xAB};
  // A ninth byte lets both long signals decode.
  EXPECT_EQ(m.decode_map(nine), (std::map<std::string, double, std::less<>>{
                                    {"Far", 85.5}, {"Head", 1.0}, {"Tail", 0xB5}}));
  EXPECT_THROW(m.decode(std::vector<uint8_t>(7)),
               DecodeError);  // shorter than the message: as before

  // Encoding builds the message's 8 bytes; leaving out the signals past them succeeds, while
  // giving one of them a value fails.
  EXPECT_EQ(m.encode({{"Head", 2.0}}), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}));
  try {
    m.encode({{"Head", 2.0}, {"Tail", 1.0}});
    FAIL();
  } catch (const EncodeError& e) {
    EXPECT_STREQ(e.what(), "signal Tail does not fit in a message of 8 bytes");
  }
}

TEST(LenientDbc, SkippedSignalsLeaveTheMultiplexingIntact) {
  const Database db = load_dbc_file(fixture("multiplex_oddities.dbc"));
  const Message& m = db.message("MUX");
  // None of the signals the warnings name is kept, so three remain; byte 0 set to 2 selects
  // Second, and First, which belongs to value 1, is left out.
  ASSERT_EQ(m.signals().size(), 3u);
  EXPECT_EQ(m.signal("First").multiplexer_value(), 1);
  const std::vector<uint8_t> data{2, 5, 7, 0, 0, 0, 0, 0};
  EXPECT_EQ(m.decode_map(data),
            (std::map<std::string, double, std::less<>>{{"Second", 7}, {"Selector", 2}}));
}

TEST(LenientDbc, SloppyNamesIdentifiersAndSemicolons) {
  const Database db = load_dbc_file(fixture("sloppy_names.dbc"));
  EXPECT_EQ(db.nodes()[0].name, "1stEcu");
  const Message& gear = db.message("GEAR");
  // 0x1234 is above 7FF, the largest standard identifier, so the message is read as extended with
  // the same identifier.
  EXPECT_TRUE(gear.is_extended());
  EXPECT_EQ(gear.frame_id(), 0x1234u);
  EXPECT_EQ(gear.senders(), std::vector<std::string>{"1stEcu"});
  // The comment missing its ';' is still read in full, and the comment that follows it is read as
  // well.
  EXPECT_EQ(gear.comment(), "gear state");
  ASSERT_NE(gear.find_signal("2ndGear"), nullptr);
  EXPECT_EQ(db.message("CMD").signal("Level").comment(), "level");
}

TEST(LenientDbc, NumbersWithExponentsStayNumbers) {
  // Exponents in either case, with or without a sign, are read as numbers: 1e-1 is 0.1, 2E+1 is 20
  // and 1e3 is 1000, with no warning.
  const Database db =
      parse_dbc("BO_ 1 A: 8 N\n SG_ S : 0|8@1+ (1e-1,2E+1) [0|1e3] \"\" N\n", "t.dbc");
  EXPECT_TRUE(db.warnings().empty());
  EXPECT_DOUBLE_EQ(db.message("A").signal("S").factor(), 0.1);
  EXPECT_DOUBLE_EQ(db.message("A").signal("S").offset(), 20.0);
  EXPECT_DOUBLE_EQ(db.message("A").signal("S").maximum(), 1000.0);
}

TEST(LenientDbc, WarningsGoThroughTheKernelLoggerAsOneLineEach) {
  // The kernel's logger as the engine registers it, here with a capturing sink.
  std::ostringstream captured;
  // The pattern level:name:message puts the logger name in every captured line.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  sink->set_pattern("%l:%n:%v");
  auto kernel = std::make_shared<spdlog::logger>("corv.engine", sink);
  spdlog::register_logger(kernel);
  // The expected text shows the warnings written under the name corv.candb to the sink given to
  // corv.engine.
  load_dbc_file(fixture("long_signal.dbc"));
  // drop removes both loggers from spdlog's global registry, so later tests no longer log into
  // this stream.
  spdlog::drop("corv.candb");
  spdlog::drop("corv.engine");
  const std::string path = fixture("long_signal.dbc");
  EXPECT_EQ(captured.str(), fmt::format("warning:corv.candb:{0}:7: signal Tail does not fit in a "
                                        "message of 8 bytes; kept, decoded "
                                        "only from frames of at least 9 bytes\n"
                                        "warning:corv.candb:{0}:8: signal Far does not fit in a "
                                        "message of 8 bytes; kept, decoded "
                                        "only from frames of at least 9 bytes\n",
                                        path));
}

}  // namespace
}  // namespace corvel::candb
