// The DBC reader: the statements it uses, the sections it skips, and its errors with file and line.
#include <string>

#include <gtest/gtest.h>

#include "candb/database.h"
#include "candb/errors.h"

namespace corvel::candb {
namespace {

// Checks parse_dbc and load_dbc_file against DBC text: one sample network shows what the reader
// turns into messages, signals, nodes, comments and attributes, which sections it passes over, and
// how the identifier mask changes lookups, while a table of malformed inputs pins each error to
// its exact file:line text. Every test parses text in memory except the last, which opens a path
// that does not exist. The sample mixes statements the assertions read (BO_, SG_, CM_, BA_DEF_,
// BA_DEF_DEF_, BA_, VAL_, SIG_VALTYPE_, BO_TX_BU_) with ones they never look at (NS_, BS_,
// VAL_TABLE_, EV_, BA_DEF_REL_, SG_MUL_VAL_), so a successful parse shows the latter are skipped
// without error.
constexpr const char* sample = R"(VERSION "1.2"

NS_ :
	NS_DESC_
	CM_
	BA_DEF_
	SIG_VALTYPE_

BS_: 500 : 1,2

BU_: Ecu Tool Gateway
VAL_TABLE_ OnOff 1 "On" 0 "Off" ;

BO_ 2566852816 STATUS: 8 Ecu
 SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] "km/h" Tool,Gateway
 SG_ Mode : 16|2@1+ (1,0) [0|3] "" Tool

BO_ 291 CMD: 4 Tool
 SG_ Level : 7|8@0- (1,0) [-128|127] "" Ecu

BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX
 SG_ Orphan : 0|8@1+ (1,0) [0|0] "" Vector__XXX

BO_TX_BU_ 291 : Tool,Gateway;
EV_ Env1: 0 [0|1] "" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;
CM_ "Sample network";
CM_ BU_ Ecu "The controller";
CM_ BO_ 2566852816 "Status of the ECU";
CM_ SG_ 2566852816 Speed "Vehicle speed;
measured at the wheels";
CM_ SG_ 3221225472 Orphan "dropped with its message";
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;
BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN";
BA_DEF_ SG_ "GenSigStartValue" FLOAT 0 100;
BA_DEF_ "BusType" STRING ;
BA_DEF_REL_ BU_SG_REL_ "Unused" INT 0 1;
BA_DEF_DEF_ "GenMsgCycleTime" 0;
BA_DEF_DEF_ "VFrameFormat" "StandardCAN";
BA_DEF_DEF_ "GenSigStartValue" 1.5;
BA_DEF_DEF_ "BusType" "CAN";
BA_ "BusType" "J1939";
BA_ "GenMsgCycleTime" BO_ 2566852816 100;
BA_ "VFrameFormat" BO_ 2566852816 1;
BA_ "GenSigStartValue" SG_ 2566852816 Speed 2;
VAL_ 2566852816 Mode 3 "Fault" 2 "Run" 1 "Idle" 0 "Off" ;
VAL_ Env1 0 "a" ;
SIG_VALTYPE_ 291 Level : 0;
SG_MUL_VAL_ 2566852816 Mode Mode 0-1;
)";

// Parses with no mask argument, so lookups use the full identifier; attribute values come from BA_
// where one is given and from BA_DEF_DEF_ otherwise.
TEST(DbcReader, ReadsMessagesSignalsAndTheirProperties) {
  const Database db = parse_dbc(sample, "sample.dbc");
  EXPECT_EQ(db.version(), "1.2");
  EXPECT_EQ(db.comment(), "Sample network");
  // BusType is a network-wide STRING attribute, so it lands in db.attributes() as std::string, and
  // the BA_ value J1939 replaces the default CAN.
  EXPECT_EQ(std::get<std::string>(db.attributes().at("BusType")), "J1939");
  ASSERT_EQ(db.nodes().size(), 3u);
  EXPECT_EQ(db.nodes()[0].comment, "The controller");
  ASSERT_EQ(db.messages().size(), 2u);  // the independent-signals pseudo message is no message

  const Message& status = db.message("STATUS");
  // 2566852816 = 0x80000000 + 0x18FF10D0: the top bit of the DBC identifier marks an extended
  // frame and is removed from frame_id(), which is why is_extended() holds here.
  EXPECT_EQ(status.frame_id(), 0x18FF10D0u);
  EXPECT_TRUE(status.is_extended());
  EXPECT_EQ(status.length(), 8u);
  EXPECT_EQ(status.senders(), std::vector<std::string>{"Ecu"});
  EXPECT_TRUE(status.is_sent_by("Ecu"));
  // cycle_time() reads GenMsgCycleTime, and BA_ gives STATUS 100, overriding the default 0.
  EXPECT_EQ(status.cycle_time(), 100);
  EXPECT_EQ(status.comment(), "Status of the ECU");
  const Signal& speed = status.signal("Speed");
  EXPECT_EQ(speed.unit(), "km/h");
  EXPECT_DOUBLE_EQ(speed.factor(), 0.1);
  EXPECT_DOUBLE_EQ(speed.maximum(), 6553.5);
  EXPECT_EQ(speed.receivers(), (std::vector<std::string>{"Tool", "Gateway"}));
  // The CM_ string spans a line break and contains a ';', so the reader must end the statement at
  // the ';' after the closing quote, not at the first one, and keep the newline in the text.
  EXPECT_EQ(speed.comment(), "Vehicle speed;\nmeasured at the wheels");
  // Speed has its own BA_ value 2 while Mode only gets the BA_DEF_DEF_ default 1.5; both come back
  // as double because the definition is FLOAT.
  EXPECT_EQ(std::get<double>(speed.attributes().at("GenSigStartValue")), 2.0);
  EXPECT_EQ(std::get<double>(status.signal("Mode").attributes().at("GenSigStartValue")), 1.5);
  EXPECT_EQ(status.signal("Mode").value_table().size(), 4u);
  // label() looks up the VAL_ entry for raw value 2 and is dereferenced, so that entry must exist.
  EXPECT_EQ(*status.signal("Mode").label(2), "Run");

  const Message& cmd = db.message("CMD");
  EXPECT_FALSE(cmd.is_extended());
  EXPECT_FALSE(cmd.cycle_time().has_value());  // the default 0 means not cyclic
  // CMD has no BA_ for VFrameFormat, so the ENUM default is stored as its label string, not as an
  // index.
  EXPECT_EQ(std::get<std::string>(cmd.attributes().at("VFrameFormat")), "StandardCAN");
  // BO_TX_BU_ 291 lists Tool and Gateway; the result holds Tool once, so the BO_ line's own sender
  // is not added a second time.
  EXPECT_EQ(cmd.senders(), (std::vector<std::string>{"Tool", "Gateway"}));
  // In 7|8@0-, '@0' selects big-endian order and '-' a signed value.
  EXPECT_EQ(cmd.signal("Level").byte_order(), ByteOrder::big_endian);
  EXPECT_TRUE(cmd.signal("Level").is_signed());
}

// With mask 0xFFFF00 only bits 8 to 23 take part: 0x0CFF1021 & 0xFFFF00 = 0xFF1000 = 0x18FF10D0 &
// 0xFFFF00, so both reach STATUS, while 0x18FF11D0 gives 0xFF1100 and matches nothing.
TEST(DbcReader, LooksMessagesUpByMaskedIdentifier) {
  const Database db = parse_dbc(sample, "sample.dbc", 0xFFFF00);
  // Another priority and source address: the same message under the mask.
  EXPECT_EQ(db.find_message_by_id(0x0CFF1021), &db.message("STATUS"));
  EXPECT_EQ(db.find_message_by_id(0x18FF11D0), nullptr);
  // find_message_by_id returns nullptr on a miss, while message_by_id throws LookupError for the
  // same identifier.
  EXPECT_THROW(db.message_by_id(0x18FF11D0), LookupError);
  const Database exact = parse_dbc(sample, "sample.dbc");
  // Without the mask the identifier must equal frame_id() exactly, so a different priority and
  // source address find nothing.
  EXPECT_EQ(exact.find_message_by_id(0x0CFF1021), nullptr);
  EXPECT_EQ(exact.find_message_by_id(0x18FF10D0), &exact.message("STATUS"));
  EXPECT_EQ(exact.find_message("NOPE"), nullptr);
  // message(name) throws on a miss, and the text names the missing message.
  try {
    exact.message("NOPE");
    FAIL();
  } catch (const LookupError& e) {
    EXPECT_STREQ(e.what(), "no message named NOPE");
  }
}

// 4660 is 0x1234 with the top bit clear; the ENUM default J1939PG alone makes the message
// extended, and frame_id() keeps the number unchanged.
TEST(DbcReader, VFrameFormatMakesAMessageExtended) {
  const Database db = parse_dbc(
      "BO_ 4660 A: 8 N\nBA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
      "BA_DEF_DEF_ \"VFrameFormat\" \"J1939PG\";\n",
      "t.dbc");
  EXPECT_TRUE(db.message("A").is_extended());
  EXPECT_EQ(db.message("A").frame_id(), 4660u);
}

// The indented continuation line '  C' still adds a node to BU_, and a BO_ line that ends after
// the length parses with an empty sender list.
TEST(DbcReader, ToleratesWrappedNodeListsAndMessagesWithoutSender) {
  const Database db = parse_dbc("BU_: A B\n  C\nBO_ 1 M: 8\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n", "t.dbc");
  ASSERT_EQ(db.nodes().size(), 3u);
  EXPECT_EQ(db.nodes()[2].name, "C");
  EXPECT_TRUE(db.message("M").senders().empty());
  EXPECT_EQ(db.message("M").signals().size(), 1u);
}

// One malformed input: name becomes the generated test name, text is parsed as test.dbc, error is
// the exact what() text, and mask and mode are passed on to parse_dbc.
struct ErrorCase {
  const char* name;
  const char* text;
  const char* error;
  uint32_t mask = full_frame_id_mask;
  DbcMode mode = DbcMode::lenient;  // strict: an oddity a lenient load reads around
};

class DbcErrors : public ::testing::TestWithParam<ErrorCase> {};

// The test fails if parsing succeeds, and any DbcError is compared in full, so file name, line
// number and wording must all match.
TEST_P(DbcErrors, NameFileLineAndProblem) {
  try {
    parse_dbc(GetParam().text, "test.dbc", GetParam().mask, GetParam().mode);
    FAIL() << "parsed";
  } catch (const DbcError& e) {
    EXPECT_STREQ(e.what(), GetParam().error);
  }
}

// Cases without a mode argument run lenient, so those errors are raised even by the forgiving
// reader. Worked numbers: 60|8 ends at bit 68, past the 64 bits of 8 bytes; Motorola 15|16 starts
// in byte 1 and runs into byte 2 of a 2-byte frame; 2298417360 is 0x80000000 + 0x08FF10D0, which
// shares 0xFF1000 with A under 0xFFFF00; 4096 is 0x1000, above 11 bits. UnterminatedString reports
// the line where the string opened, and TwoMultiplexers reports the BO_ line.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DbcErrors,
    ::testing::Values(
        ErrorCase{"SignalOutsideFrame", "BO_ 100 M: 8 N\n SG_ S : 60|8@1+ (1,0) [0|0] \"\" N\n",
                  "test.dbc:2: signal S does not fit in a message of 8 bytes", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"MotorolaOutsideFrame", "BO_ 100 M: 2 N\n SG_ S : 15|16@0+ (1,0) [0|0] \"\" N\n",
                  "test.dbc:2: signal S does not fit in a message of 2 bytes", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"MissingColon", "BO_ 100 M 8 N", "test.dbc:1: expected ':', found '8'"},
        ErrorCase{"SignalWithoutMessage", "\nVERSION \"\"\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" N",
                  "test.dbc:3: signal outside a message", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"UnknownKeyword", "FOO_ 1;", "test.dbc:1: unknown keyword 'FOO_'", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"CommentOnUnknownMessage", "BU_: N\nCM_ BO_ 5 \"x\";", "test.dbc:2: no message with identifier 5", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"CommentOnUnknownSignal", "BO_ 5 M: 8 N\nCM_ SG_ 5 X \"x\";", "test.dbc:2: message M has no signal X", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"UnterminatedString", "VERSION \"abc\n\n", "test.dbc:1: unterminated string"},
        ErrorCase{"DuplicateIdentifier", "BO_ 1 A: 8 N\nBO_ 1 B: 8 N", "test.dbc:2: message identifier 1 is already used by A"},
        ErrorCase{"DuplicateName", "BO_ 1 A: 8 N\nBO_ 2 A: 8 N", "test.dbc:2: two messages are named A"},
        ErrorCase{"DuplicateSignal", "BO_ 1 A: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ S : 8|8@1+ (1,0) [0|0] \"\" N",
                  "test.dbc:3: message A has two signals named S", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"SameIdentifierUnderMask", "BO_ 2566852816 A: 8 N\nBO_ 2298417360 B: 8 N",
                  "test.dbc:2: messages A and B have the same identifier under the mask 0xFFFF00", 0xFFFF00},
        ErrorCase{"ShortFloat", "BO_ 1 A: 8 N\n SG_ S : 0|16@1+ (1,0) [0|0] \"\" N\nSIG_VALTYPE_ 1 S : 1;",
                  "test.dbc:2: float signal S must be 32 bits long, not 16", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"BadByteOrder", "BO_ 1 A: 8 N\n SG_ S : 0|8@2+ (1,0) [0|0] \"\" N",
                  "test.dbc:2: expected the byte order (0 or 1), found '2'"},
        ErrorCase{"ZeroLength", "BO_ 1 A: 8 N\n SG_ S : 0|0@1+ (1,0) [0|0] \"\" N", "test.dbc:2: signal S has length 0, must be 1 to 64", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"ZeroFactor", "BO_ 1 A: 8 N\n SG_ S : 0|8@1+ (0,0) [0|0] \"\" N", "test.dbc:2: signal S has an invalid factor or offset", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"EnumIndexOutOfRange", "BA_DEF_ BO_ \"X\" ENUM \"a\",\"b\";\nBO_ 1 A: 8 N\nBA_ \"X\" BO_ 1 5;",
                  "test.dbc:3: attribute X has no value 5", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"MissingSemicolon", "CM_ \"x\"", "test.dbc:1: expected ';', found end of file", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"UnexpectedCharacter", "BO_ 1 A: 8 N #", "test.dbc:1: unexpected character '#'"},
        ErrorCase{"StandardIdentifierTooLarge", "BO_ 4096 A: 8 N", "test.dbc:1: message A has identifier 0x1000, too large for standard frames", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"InvalidIdentifier", "BO_ 1610612736 A: 8 N", "test.dbc:1: invalid message identifier 1610612736"},
        ErrorCase{"TwoMultiplexers", "BO_ 1 A: 8 N\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ T M : 8|8@1+ (1,0) [0|0] \"\" N",
                  "test.dbc:1: message A has more than one multiplexer signal"},
        ErrorCase{"BadMultiplexIndicator", "BO_ 1 A: 8 N\n SG_ S mx : 0|8@1+ (1,0) [0|0] \"\" N",
                  "test.dbc:2: invalid multiplex indicator 'mx'", full_frame_id_mask, DbcMode::strict},
        ErrorCase{"MessageTooLong", "BO_ 1 A: 65 N", "test.dbc:1: expected the message length, found '65'"},
        ErrorCase{"BinaryGarbage", "BO_ 1 A: 8 N\n\x01", "test.dbc:2: unexpected byte 0x01"}),
    [](const auto& info) { return std::string(info.param.name); });

// load_dbc_file puts the path first and appends the system error text, here the one for a missing
// file.
TEST(DbcReader, MissingFileNamesThePath) {
  try {
    load_dbc_file("/nonexistent/x.dbc");
    FAIL();
  } catch (const DbcError& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/x.dbc: cannot open: No such file or directory");
  }
}

}  // namespace
}  // namespace corvel::candb
