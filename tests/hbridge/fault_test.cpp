// Fault vocabulary and the 16-byte fault record.
#include <gtest/gtest.h>

#include "hbridge/errors.h"
#include "hbridge/fault.h"

namespace corvel::hbridge {
namespace {

// Each code and mode must survive a name round trip. Code 0xC2 and the sparse mode 255 both have
// names, while 0x50 and mode 28 do not. Lookups of a missing name return an empty optional instead
// of throwing.
TEST(FaultVocabulary, NamesAndValuesGoBothWays) {
  for (FaultCode code : all_fault_codes()) EXPECT_EQ(fault_code_from_name(fault_code_name(code)), code);
  for (FailureMode mode : all_failure_modes()) EXPECT_EQ(failure_mode_from_name(failure_mode_name(mode)), mode);
  EXPECT_EQ(all_fault_codes().size(), 16u);
  EXPECT_EQ(all_failure_modes().size(), 29u);
  EXPECT_EQ(fault_code_name(uint8_t{0xC2}), "FC_COMM_ADDR");
  EXPECT_EQ(fault_code_name(uint8_t{0x4A}), "FC_SYS_HW_FAULT");
  EXPECT_EQ(failure_mode_name(uint8_t{27}), "FM_WATCHDOG");
  EXPECT_EQ(failure_mode_name(uint8_t{255}), "FM_UNKNOWN");
  EXPECT_FALSE(fault_code_name(uint8_t{0x50}).has_value());
  EXPECT_FALSE(failure_mode_name(uint8_t{28}).has_value());
  EXPECT_FALSE(fault_code_from_name("FC_BOGUS").has_value());
  // The name lookup accepts only names, so the decimal text of a mode is refused.
  EXPECT_FALSE(failure_mode_from_name("23").has_value());
}

// `composed` lists code, mode, count, instance, hours and data, separated by semicolons. `active`
// is the expected is_active() result.
struct RecordCase {
  const char* name;
  const char* hex;
  const char* composed;
  bool active;
};

class FaultRecords : public ::testing::TestWithParam<RecordCase> {};

// Each case in Records runs through this body. from_hex must succeed before the composed text and
// the active flag are checked.
TEST_P(FaultRecords, DecodeToTheComposedText) {
  const auto record = FaultRecord::from_hex(GetParam().hex);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->composed_text(), GetParam().composed);
  EXPECT_EQ(record->is_active(), GetParam().active);
}

// Unnamed code 0x50 and mode 28 print as decimal 80 and 28. Seconds 0x0708 = 1800 give 0.5 hours,
// and 1 second gives 1/3600 hours. The lambda turns `name` into the test name.
INSTANTIATE_TEST_SUITE_P(
    Records, FaultRecords,
    ::testing::Values(
        RecordCase{"SupplyWarning", "4409030002000000100e0000efbeadde", "FC_SYS_VSUPPLY;FM_VOLTAGE_WARN_HIGH;3;2;1.0;3735928559", true},
        RecordCase{"Empty", "00000000000000000000000000000000", "FC_NONE;FM_NONE;0;0;0.0;0", false},
        RecordCase{"UpperCaseWithBlanks", "82 0F FF FF FF FF FF FF 08 07 00 00 01 00 00 00",
                   "FC_IO_OUTPUT_FAULT;FM_CURRENT_CRITICAL_HIGH;65535;4294967295;0.5;1", true},
        RecordCase{"UnknownCodeAndMode", "50 1c 01 00 00 00 00 00 01 00 00 00 00 00 00 00",
                   "80;28;1;0;0.0002777777777777778;0", true}),
    [](const auto& info) { return std::string(info.param.name); });

// In the sample record, byte 0 is the code and byte 1 the mode. Count is little-endian 03 00 = 3,
// and seconds 0x0E10 = 3600 = 1.0 hour. raw_hex gives back lowercase hex without blanks.
TEST(FaultRecord, FieldsAndRawText) {
  const auto record = FaultRecord::from_hex("4409030002000000100e0000efbeadde");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code_value(), 0x44);
  EXPECT_EQ(record->mode_value(), 9);
  EXPECT_EQ(record->count(), 3);
  EXPECT_EQ(record->instance(), 2u);
  EXPECT_EQ(record->seconds(), 3600u);
  EXPECT_DOUBLE_EQ(record->hours(), 1.0);
  EXPECT_EQ(record->data(), 0xDEADBEEFu);
  EXPECT_EQ(record->raw_hex(), "4409030002000000100e0000efbeadde");
}

// from_hex reports bad input with an empty optional, but the byte-vector constructor throws
// FaultRecordError naming the wrong length.
TEST(FaultRecord, RefusesTextThatIsNotSixteenBytesOfHex) {
  EXPECT_FALSE(FaultRecord::from_hex("not hex at all"));
  EXPECT_FALSE(FaultRecord::from_hex("4409030002000000100e0000efbead"));    // 15 bytes
  EXPECT_FALSE(FaultRecord::from_hex("4409030002000000100e0000efbeadde00"));  // 17 bytes
  EXPECT_FALSE(FaultRecord::from_hex("4409030002000000100e0000efbeadd"));   // odd digit count
  const std::vector<uint8_t> short_record(15);
  try {
    FaultRecord{short_record};
    FAIL();
  } catch (const FaultRecordError& e) {
    EXPECT_STREQ(e.what(), "a fault record has 16 bytes, not 15");
  }
}

}  // namespace
}  // namespace corvel::hbridge
