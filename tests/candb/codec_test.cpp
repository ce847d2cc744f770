// The signal codec: bit layouts in both byte orders, signedness, scaling, float signals, value
// tables, multiplexing and short frames, each decoded and encoded back.
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "candb/database.h"
#include "candb/errors.h"

namespace corvel::candb {
namespace {

// A database with one 8-byte message M (identifier 100) holding the given signal lines.
Database one_message(const std::string& signals, const std::string& extra = "") {
  // The text declares node N and an 8-byte message M with identifier 100 sent by N, then the
  // signal lines and any extra statements; "test.dbc" is the file name passed with the text.
  return parse_dbc("BU_: N\nBO_ 100 M: 8 N\n" + signals + "\n" + extra, "test.dbc");
}

// One signal S, the 8 data bytes it is packed in, and its physical value, which is the raw value
// times the factor plus the offset.
struct CodecCase {
  const char* name;
  const char* signal;  // SG_ line
  const char* extra;   // further statements (SIG_VALTYPE_ …)
  std::vector<uint8_t> data;
  double physical;
};

// SIG_VALTYPE_ 1 reads the 32 bits as an IEEE float and 2 reads the 64 bits as a double; in
// Float32Scaled, 1.5 times 2 plus 1 gives 4, and in IntelSignedScaled, 0xFF signed is -1, times
// 0.5 minus 10 gives -10.5.
class Codec : public ::testing::TestWithParam<CodecCase> {};

// Encoding must give back exactly the given bytes, so every bit outside the signal has to come out
// zero.
TEST_P(Codec, DecodesAndEncodesBack) {
  const auto& c = GetParam();
  const Database db = one_message(c.signal, c.extra);
  const Message& m = db.message("M");
  ASSERT_EQ(m.signals().size(), 1u);
  const auto values = m.decode(c.data);
  EXPECT_DOUBLE_EQ(values[0], c.physical);
  EXPECT_EQ(m.encode({{"S", c.physical}}), c.data);
}

// With @1 (Intel) the start bit is the field's lowest bit, bit n being bit n%8 of byte n/8; with
// @0 (Motorola) it is the highest, and the field runs on into the top of the next byte.
// IntelAcrossBytes: the upper nibble B of 0xB0, then 0xAC, gives 0xACB. IntelSigned16: FC18 is
// -1000, times 0.001 gives -1. MotorolaFromLowBits: the low two bits of 0x02 give binary 10, then
// 0x01 follows, giving 513. MotorolaScaledOffset: 0x2440 is 9280, times 0.03125 is 290, minus 273
// gives 17.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Codec,
    ::testing::Values(
        CodecCase{"IntelByte", " SG_ S : 8|8@1+ (1,0) [0|0] \"\" N", "", {0, 0xAB, 0, 0, 0, 0, 0, 0}, 171},
        CodecCase{"IntelAcrossBytes", " SG_ S : 4|12@1+ (1,0) [0|0] \"\" N", "", {0xB0, 0xAC, 0, 0, 0, 0, 0, 0}, 0xACB},
        CodecCase{"IntelSignedScaled", " SG_ S : 8|8@1- (0.5,-10) [0|0] \"\" N", "", {0, 0xFF, 0, 0, 0, 0, 0, 0}, -10.5},
        CodecCase{"IntelSigned16", " SG_ S : 16|16@1- (0.001,0) [0|0] \"A\" N", "", {0, 0, 0x18, 0xFC, 0, 0, 0, 0}, -1.0},
        CodecCase{"IntelOddBits", " SG_ S : 44|12@1+ (0.1,0) [0|100] \"%\" N", "", {0, 0, 0, 0, 0, 0x80, 0x3E, 0}, 100.0},
        CodecCase{"IntelUnsigned64", " SG_ S : 0|64@1+ (1,0) [0|0] \"\" N", "", {0, 0, 0, 0, 0, 0, 0, 0x80}, 9223372036854775808.0},
        CodecCase{"IntelSigned64", " SG_ S : 0|64@1- (1,0) [0|0] \"\" N", "", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -2},
        CodecCase{"MotorolaWord", " SG_ S : 7|16@0+ (1,0) [0|0] \"\" N", "", {0x12, 0x34, 0, 0, 0, 0, 0, 0}, 0x1234},
        CodecCase{"MotorolaTwelveBits", " SG_ S : 7|12@0+ (1,0) [0|0] \"\" N", "", {0xAB, 0xC0, 0, 0, 0, 0, 0, 0}, 0xABC},
        CodecCase{"MotorolaNibble", " SG_ S : 3|4@0+ (1,0) [0|0] \"\" N", "", {0x0A, 0, 0, 0, 0, 0, 0, 0}, 10},
        CodecCase{"MotorolaFromLowBits", " SG_ S : 1|10@0+ (1,0) [0|0] \"\" N", "", {0x02, 0x01, 0, 0, 0, 0, 0, 0}, 513},
        CodecCase{"MotorolaSigned", " SG_ S : 23|16@0- (1,0) [0|0] \"\" N", "", {0, 0, 0xFF, 0xFE, 0, 0, 0, 0}, -2},
        CodecCase{"MotorolaScaledOffset", " SG_ S : 39|16@0+ (0.03125,-273) [0|0] \"degC\" N", "", {0, 0, 0, 0, 0x24, 0x40, 0, 0}, 17.0},
        CodecCase{"Float32Intel", " SG_ S : 0|32@1- (1,0) [0|0] \"\" N", "SIG_VALTYPE_ 100 S : 1;", {0, 0, 0xC0, 0x3F, 0, 0, 0, 0}, 1.5},
        CodecCase{"Float32Motorola", " SG_ S : 7|32@0- (1,0) [0|0] \"\" N", "SIG_VALTYPE_ 100 S : 1;", {0x3F, 0xC0, 0, 0, 0, 0, 0, 0}, 1.5},
        CodecCase{"Float32Scaled", " SG_ S : 32|32@1- (2,1) [0|0] \"\" N", "SIG_VALTYPE_ 100 S : 1;", {0, 0, 0, 0, 0, 0, 0xC0, 0x3F}, 4.0},
        CodecCase{"DoubleIntel", " SG_ S : 0|64@1- (1,0) [0|0] \"\" N", "SIG_VALTYPE_ 100 S : 2;", {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 2.5}),
    [](const auto& info) { return std::string(info.param.name); });

// A takes bits 0-1 (3), B takes bits 2-5 (5 shifted gives 0x14) and C takes bit 6 (0x40), so byte
// 0 is 0x57; D, Motorola from bit 15, fills byte 1 and the top bit of byte 2 with the nine
// one-bits of -1.
TEST(Codec, SeveralSignalsLeaveEachOthersBitsAlone) {
  const Database db = one_message(
      " SG_ A : 0|2@1+ (1,0) [0|3] \"\" N\n"
      " SG_ B : 2|4@1+ (1,0) [0|15] \"\" N\n"
      " SG_ C : 6|1@1+ (1,0) [0|1] \"\" N\n"
      " SG_ D : 15|9@0- (1,0) [0|0] \"\" N\n");
  const Message& m = db.message("M");
  const auto data = m.encode({{"A", 3.0}, {"B", 5.0}, {"C", 1.0}, {"D", -1.0}});
  EXPECT_EQ(data, (std::vector<uint8_t>{0x57, 0xFF, 0x80, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m.decode(data), (std::vector<double>{3, 5, 1, -1}));
  // decode_map gives the same values keyed by signal name.
  const auto named = m.decode_map(data);
  EXPECT_EQ(named.at("B"), 5);
}

TEST(Codec, LabelsEncodeThroughTheValueTable) {
  const Database db = one_message(" SG_ Dir : 0|2@1+ (1,0) [0|3] \"\" N",
                                  "VAL_ 100 Dir 3 \"Brake\" 2 \"Reverse\" 1 \"Forward\" 0 \"Coast\" ;");
  const Message& m = db.message("M");
  // A string value is encoded through the VAL_ table, so Reverse becomes 2.
  EXPECT_EQ(m.encode({{"Dir", std::string("Reverse")}})[0], 2);
  const Signal& dir = m.signal("Dir");
  ASSERT_NE(dir.label(3), nullptr);
  EXPECT_EQ(*dir.label(3), "Brake");
  // label returns null for a raw value that has no label.
  EXPECT_EQ(dir.label(7), nullptr);
  // Decoding gives numbers, never labels; the caller looks labels up.
  EXPECT_EQ(m.decode(std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0})[0], 3.0);
}

// The frame is checked against the message's 8 bytes, so the 4-byte frame is refused before any
// signal is read.
TEST(Codec, TooShortFrameIsRefusedWithoutReadingPastIt) {
  const Database db = one_message(" SG_ S : 56|8@1+ (1,0) [0|0] \"\" N");
  const std::vector<uint8_t> four{1, 2, 3, 4};
  try {
    db.message("M").decode(four);
    FAIL() << "decoded a short frame";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "message M needs 8 data bytes, the frame has 4");
  }
  // A longer frame is fine: the message uses its first bytes.
  EXPECT_EQ(db.message("M").decode(std::vector<uint8_t>(8, 0x11))[0], 0x11);
}

struct EncodeErrorCase {
  const char* name;
  // SignalValue holds either a number or a label string.
  std::map<std::string, SignalValue, std::less<>> values;
  const char* error;
};

class EncodeErrors : public ::testing::TestWithParam<EncodeErrorCase> {};

TEST_P(EncodeErrors, NameTheSignalAndTheProblem) {
  // Dir has labels, Duty is 12 bits at 0.1 a step with range 0..100, and T is signed 8 bits with
  // range [0|0].
  const Database db = one_message(" SG_ Dir : 0|2@1+ (1,0) [0|3] \"\" N\n SG_ Duty : 8|12@1+ (0.1,0) [0|100] \"%\" N\n"
                                  " SG_ T : 20|8@1- (1,0) [0|0] \"\" N",
                                  "VAL_ 100 Dir 1 \"Forward\" 0 \"Coast\" ;");
  try {
    db.message("M").encode(GetParam().values);
    FAIL() << "encoded";
  } catch (const EncodeError& e) {
    EXPECT_STREQ(e.what(), GetParam().error);
  }
}

// Each case keeps the other values valid. Missing leaves out Duty; 100.5 is past Duty's maximum;
// 128 is past 127, the largest signed 8-bit value, and the expected text shows that T's [0|0]
// range raises no range error.
INSTANTIATE_TEST_SUITE_P(
    Values, EncodeErrors,
    ::testing::Values(
        EncodeErrorCase{"Missing", {{"Dir", 0.0}, {"T", 0.0}}, "message M: no value for signal Duty"},
        EncodeErrorCase{"UnknownSignal", {{"Dir", 0.0}, {"Duty", 0.0}, {"T", 0.0}, {"X", 1.0}}, "message M has no signal X"},
        EncodeErrorCase{"UnknownLabel", {{"Dir", std::string("Sideways")}, {"Duty", 0.0}, {"T", 0.0}},
                        "signal Dir: no value is labelled \"Sideways\""},
        EncodeErrorCase{"AboveMaximum", {{"Dir", 0.0}, {"Duty", 100.5}, {"T", 0.0}}, "signal Duty: value 100.5 is outside 0..100"},
        EncodeErrorCase{"TooWideForBits", {{"Dir", 0.0}, {"Duty", 0.0}, {"T", 128.0}}, "signal T: value 128 does not fit in 8 bits"},
        EncodeErrorCase{"NotANumber", {{"Dir", 0.0}, {"Duty", 0.0}, {"T", std::nan("")}}, "signal T: value nan is not a finite number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Codec, FloatSignalRefusesValuesBeyondFloat) {
  const Database db = one_message(" SG_ S : 0|32@1- (1,0) [0|0] \"\" N", "SIG_VALTYPE_ 100 S : 1;");
  try {
    // 1e300 is far beyond the largest float, about 3.4e38; the message prints it as 1e+300.
    db.message("M").encode({{"S", 1e300}});
    FAIL();
  } catch (const EncodeError& e) {
    EXPECT_STREQ(e.what(), "signal S: value 1e+300 does not fit in a float");
  }
}

// Most tenths are not exact in binary: at slider 3 the duty is 0.3, and 0.3 / 0.1 is
// 2.9999999999999996 in doubles, so truncating would give 2 where the check needs 3.
TEST(Codec, DutyCycleStepsOfOneTenthRoundTripExactly) {
  const Database db = one_message(" SG_ Duty : 8|12@1+ (0.1,0) [0|100] \"%\" N");
  const Message& m = db.message("M");
  for (int slider = 0; slider <= 1000; ++slider) {
    const double duty = 100.0 * slider / 1000.0;
    const auto data = m.encode({{"Duty", duty}});
    // raw_integer reads the unscaled field straight from the bytes.
    ASSERT_EQ(m.signal("Duty").raw_integer(data.data()), slider) << duty;
    ASSERT_NEAR(m.decode(data)[0], duty, 1e-9);
  }
}

TEST(Codec, MultiplexedSignalsFollowTheirMultiplexer) {
  const Database db = one_message(
      " SG_ Mux M : 0|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ A m1 : 8|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ B m2 : 8|16@1+ (1,0) [0|0] \"\" N\n");
  const Message& m = db.message("M");
  EXPECT_TRUE(m.signal("Mux").is_multiplexer());
  EXPECT_EQ(m.signal("B").multiplexer_value(), 2);
  // Byte 0 selects 2, so B reads 0x34 0x12 little-endian as 0x1234, while A, which belongs to
  // multiplexer value 1, is NaN in decode and left out of decode_map.
  const std::vector<uint8_t> data{2, 0x34, 0x12, 0, 0, 0, 0, 0};
  const auto values = m.decode(data);
  EXPECT_EQ(values[0], 2);
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_EQ(values[2], 0x1234);
  EXPECT_EQ(m.decode_map(data).count("A"), 0u);
  // Encoding needs only the signals the multiplexer selects.
  EXPECT_EQ(m.encode({{"Mux", 2.0}, {"B", 0x1234 * 1.0}}), data);
}

}  // namespace
}  // namespace corvel::candb
