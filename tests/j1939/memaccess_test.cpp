// Memory-access records: DM14 and DM15 byte layouts and validation, the DM16 data forms both ways,
// and the key derivation step by step.
#include <gtest/gtest.h>

#include <string>

#include "j1939/errors.h"
#include "j1939/memaccess/dm14.h"
#include "j1939/memaccess/dm15.h"
#include "j1939/memaccess/dm16.h"
#include "j1939/memaccess/key_derivation.h"
#include "wire.h"

namespace corvel::j1939 {
namespace {

using test::bytes;
using test::over_wire;

// Copies the PDU's data into a vector so that EXPECT_EQ can compare it with bytes(...).
std::vector<uint8_t> data_of(const PDU& pdu) {
  return {pdu.data().begin(), pdu.data().end()};
}

// Runs fn and returns the text of the ValueError it throws, or "(no error)". Any other exception
// passes through and fails the test.
template <typename Fn>
std::string error_of(Fn&& fn) {
  try {
    fn();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(DM14, ReadOfObject5InSpace130HasTheDocumentedBytesAndIdentifier) {
  const DM14 dm14({.device_address = 128,
                   .tool_address = 39,
                   .command = DM14Command::READ,
                   .pointer = 5,
                   .pointer_extension = 130,
                   .length = 1,
                   .key = 7});
  // Byte 0 holds the low 8 bits of length 1. Byte 1, 0x13, packs the command with the pointer-type
  // bit 0x10 set. Bytes 2-4 hold pointer 5 low byte first, byte 5 holds extension 130 (0x82), and
  // bytes 6-7 hold key 7 little-endian.
  EXPECT_EQ(data_of(dm14), bytes({0x01, 0x13, 0x05, 0x00, 0x00, 0x82, 0x07, 0x00}));
  // The identifier reads as priority 6 (0x18 >> 2), PF 0xD9 = 217, destination 0x80 = device 128
  // and source 0x27 = tool 39.
  EXPECT_EQ(dm14.to_can_frame().arbitration_id, 0x18D98027u);
}

TEST(DM14, LongLengthSpillsIntoTheTopBitsOfByte1AndEveryFieldDecodesBack) {
  const DM14 sent({.device_address = 128,
                   .tool_address = 39,
                   .command = DM14Command::BOOT_LOAD,
                   .pointer = 0xABCDEF,
                   .pointer_extension = 255,
                   .length = 300,
                   .pointer_type = PointerType::MEMORY,
                   .key = 0xBEEF});
  // 300 is 0x12C. Byte 0 takes the low 8 bits, 0x2C, and the top three bits of byte 1 take the
  // rest, 1. That is why length stops at 2047, eleven bits.
  EXPECT_EQ(sent.data()[0], 0x2C);
  EXPECT_EQ(sent.data()[1] >> 5, 1);
  EXPECT_EQ(sent.data()[1] & 0x10, 0) << "memory pointer";
  const DM14 got = DM14::from_pdu(over_wire(sent));
  EXPECT_EQ(got.command(), DM14Command::BOOT_LOAD);
  EXPECT_EQ(got.pointer(), 0xABCDEFu);
  EXPECT_EQ(got.pointer_extension(), 255);
  EXPECT_EQ(got.length(), 300);
  EXPECT_EQ(got.pointer_type(), PointerType::MEMORY);
  EXPECT_EQ(got.key(), 0xBEEF);
  EXPECT_EQ(got.device_address(), 128);
  EXPECT_EQ(got.tool_address(), 39);
  // Every field, including both addresses taken from the identifier, survives the trip, and the
  // decoded message reports itself as received.
  EXPECT_TRUE(got.is_rx());
}

TEST(DM14, RefusesWhatItCannotCarry) {
  const struct {
    DM14::Fields fields;
    const char* message;
  } cases[] = {
      {{.pointer = 16777216}, "pointer must be in range 0-16777215, not 16777216"},
      {{.pointer_extension = 256}, "pointer_extension must be in range 0-255, not 256"},
      {{.length = 2048}, "length must be in range 0-2047, not 2048"},
      {{.key = 65536}, "key must be in range 0-65535, not 65536"},
      {{.device_address = -1}, "device_address must be in range 0-255, not -1"},
      {{.command = static_cast<DM14Command>(8)}, "command must be in range 0-7, not 8"},
  };
  // Each out-of-range field is refused at construction with a ValueError naming the field and its
  // range. The lower bound is checked too, as device_address -1 shows.
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { DM14{c.fields}; }), c.message);
  EXPECT_EQ(pointer_type_from_text("memory"), PointerType::MEMORY);
  EXPECT_EQ(pointer_type_from_text("spatial"), PointerType::SPATIAL);
  EXPECT_EQ(error_of([] { pointer_type_from_text("flash"); }),
            "pointer_type must be 'memory' or 'spatial'");
  // A PDU is accepted as DM14 only with PF 217 and exactly 8 data bytes; PF 216 or 7 bytes fail.
  EXPECT_EQ(error_of([] {
              DM14::from_pdu(PDU({.data = bytes({1, 2, 3, 4, 5, 6, 7, 8}), .pf = 216, .ps = 39}));
            }),
            "Cannot convert PDU with PF=216 to DM14");
  EXPECT_EQ(error_of([] {
              DM14::from_pdu(PDU({.data = bytes({1, 2, 3, 4, 5, 6, 7}), .pf = 217, .ps = 39}));
            }),
            "Incorrect length for DM14");
}

TEST(DM15, ProceedWithSeedDecodesBack) {
  const DM15 sent({.tool_address = 39,
                   .device_address = 128,
                   .status = DM15Status::PROCEED,
                   .length = 0,
                   .seed = 0x1234});
  // Byte 1 is 0x01 for PROCEED. Bytes 2-5 stay 0xFF, which decodes as error indicator NO_INFO. The
  // seed 0x1234 sits in bytes 6-7, low byte first.
  EXPECT_EQ(data_of(sent), bytes({0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12}));
  // The DM15 identifier carries PF 0xD8 = 216 and goes from device 0x80 to tool 0x27, the reverse
  // direction of DM14.
  EXPECT_EQ(sent.to_can_frame().arbitration_id, 0x18D82780u);
  const DM15 got = DM15::from_pdu(over_wire(sent));
  EXPECT_EQ(got.status(), DM15Status::PROCEED);
  EXPECT_EQ(got.length(), 0);
  EXPECT_EQ(got.seed(), 0x1234);
  EXPECT_EQ(got.error_indicator(), DM15ErrorIndicator::NO_INFO);
  EXPECT_EQ(got.device_address(), 128);
  EXPECT_EQ(got.tool_address(), 39);
}

TEST(DM15, StatusLengthAndErrorIndicatorFromTheWire) {
  // Length 1000 (0x3E8), status OPERATION_FAILED, error 0x001003, EDCP 0x12, no seed.
  const PDU wire({.data = bytes({0xE8, 0x6B, 0x03, 0x10, 0x00, 0x12, 0xFF, 0xFF}),
                  .sa = 128,
                  .pf = 216,
                  .ps = 39});
  // Length is split as in DM14: 0xE8 plus the top three bits of 0x6B, which are 3, give 0x3E8 =
  // 1000. Bytes 2-4, 03 10 00, read low byte first as error 0x001003. Byte 5 is the extension, and
  // 0xFFFF in bytes 6-7 is read back as seed 65535.
  const DM15 got = DM15::from_pdu(wire);
  EXPECT_EQ(got.status(), DM15Status::OPERATION_FAILED);
  EXPECT_EQ(got.length(), 1000);
  EXPECT_EQ(got.error_indicator(), DM15ErrorIndicator::SECURITY_INVALID_KEY);
  EXPECT_EQ(got.edcp_extension(), 0x12);
  EXPECT_EQ(got.seed(), 65535);
  EXPECT_EQ(dm15_error_indicator(0x1008), DM15ErrorIndicator::NOT_IDENTIFIED);
  EXPECT_EQ(dm15_error_indicator(0x10004), DM15ErrorIndicator::TP_NOT_COMPLETE);
}

TEST(DM15, UndecodableFramesFailWithTheirTexts) {
  auto decode = [](std::vector<uint8_t> d, int pf) {
    return error_of([&] { DM15::from_pdu(PDU({.data = d, .sa = 128, .pf = pf, .ps = 39})); });
  };
  // Byte 1 0x05 puts 2 in bits 1-3, the status field, and status 2 is refused. Like DM14, decoding
  // also needs the right PF, here 216, and 8 bytes. Building a DM15 directly applies the same
  // status check.
  EXPECT_EQ(decode(bytes({0, 0x05, 0, 0, 0, 0, 0, 0}), 216), "Invalid DM15 status 2");
  EXPECT_EQ(decode(bytes({0, 0x01, 0, 0, 0, 0, 0, 0}), 217),
            "Cannot convert PDU with PF=217 to DM15");
  EXPECT_EQ(decode(bytes({0, 0x01, 0, 0, 0, 0, 0}), 216), "Incorrect length for DM15");
  EXPECT_EQ(error_of([] { DM15({.status = static_cast<DM15Status>(3)}); }),
            "Invalid DM15 status 3");
}

TEST(DM16, ToolReadsTheDataOfADeviceFrameOrMessage) {
  // In a single frame the first byte counts the bytes that follow. A count of 0xFF means no data.
  // A count past the frame's end yields only the bytes present, and an empty frame yields nothing.
  EXPECT_EQ(dm16_received_data(bytes({0x02, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                               DM16Framing::SINGLE_FRAME),
            bytes({0x34, 0x12}));
  EXPECT_EQ(dm16_received_data(bytes({0xFF, 1, 2, 3, 4, 5, 6, 7}), DM16Framing::SINGLE_FRAME),
            std::nullopt);
  EXPECT_EQ(dm16_received_data(bytes({0x09, 1, 2}), DM16Framing::SINGLE_FRAME), bytes({1, 2}))
      << "as far as it goes";
  EXPECT_EQ(dm16_received_data({}, DM16Framing::SINGLE_FRAME), std::nullopt);
  const auto message = test::counting(30);
  // A multi-packet message drops only its first byte.
  EXPECT_EQ(dm16_received_data(message, DM16Framing::MULTI_PACKET),
            std::vector<uint8_t>(message.begin() + 1, message.end()));
}

TEST(DM16, WritesOfIntegersAndTextAndWhatTheDeviceTakesFromThem) {
  // An integer write is count 4, then the value in four bytes low byte first, then 0xFF padding to
  // 8. The device takes back just those four value bytes.
  const auto integer = dm16_integer_payload(0x20);
  EXPECT_EQ(std::vector<uint8_t>(integer.begin(), integer.end()),
            bytes({0x04, 0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF}));
  const PDU frame(
      {.data = integer, .sa = 39, .pf = J1939_PF_DM16, .ps = 128, .priority = Priority::LOWEST});
  // Priority LOWEST gives the identifier's top bits 0x1C. PF 0xD7 is DM16, sent from tool 39 to
  // device 128.
  EXPECT_EQ(frame.to_can_frame().arbitration_id, 0x1CD78027u);
  EXPECT_EQ(dm16_written_value(integer, DM16Framing::SINGLE_FRAME), bytes({0x20, 0, 0, 0}));

  const std::string ab = "ab";
  const auto ab_payload =
      dm16_text_payload({reinterpret_cast<const uint8_t*>(ab.data()), ab.size()});
  // Two bytes of text are sent as they are, with no count byte, and the device reads them back
  // unchanged.
  EXPECT_EQ(ab_payload, bytes({0x61, 0x62}));
  EXPECT_EQ(dm16_written_value(ab_payload, DM16Framing::SINGLE_FRAME), bytes({0x61, 0x62}));

  const auto text20 = test::counting(20, 0x41);
  const auto long_payload = dm16_text_payload(text20);
  ASSERT_EQ(long_payload.size(), 21u);
  // Twenty bytes get a leading count of 20, making 21 bytes. That is too long for one 8-byte
  // frame, so it is framed as multi-packet.
  EXPECT_EQ(long_payload[0], 20);
  EXPECT_EQ(dm16_framing(long_payload.size()), DM16Framing::MULTI_PACKET);
  EXPECT_EQ(dm16_written_value(long_payload, DM16Framing::MULTI_PACKET), text20);

  // The count byte saturates at 255 once the text is longer than 254 bytes. 1784 bytes is the
  // longest text accepted, 1785 with its count.
  EXPECT_EQ(dm16_text_payload(test::counting(300))[0], 255) << "more than 254 bytes";
  EXPECT_EQ(dm16_text_payload(test::counting(1784)).size(), 1785u);
  EXPECT_EQ(error_of([] { dm16_text_payload(test::counting(1785)); }),
            "DM16 data must be at most 1784 bytes");
}

TEST(DM16, DeviceDataFitsOneFrameUpToSevenBytes) {
  // Device data is a count followed by the bytes, padded with 0xFF to 8. Seven bytes exactly fill
  // a frame, and eight need a ninth byte and multi-packet framing. Empty data still sends count 0
  // and seven 0xFF.
  EXPECT_EQ(dm16_data_payload(bytes({0x34, 0x12})),
            bytes({0x02, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(dm16_data_payload(test::counting(7)).size(), 8u);
  const auto eight = dm16_data_payload(test::counting(8));
  EXPECT_EQ(eight.size(), 9u);
  EXPECT_EQ(dm16_received_data(eight, dm16_framing(eight.size())), test::counting(8));
  EXPECT_EQ(dm16_data_payload({}), bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// With every multiplier 1, both rotations 0, factor 1 and addend 0 a mixing step is h ^ a, so each
// constant's part in the result can be worked out by hand.
KeyConstants plain() {
  return {.key_seed_multiplier = 1,
          .key_level_multiplier = 1,
          .key_mix_multiplier_1 = 1,
          .key_mix_rotation_1 = 0,
          .key_mix_multiplier_2 = 1,
          .key_mix_rotation_2 = 0,
          .key_mix_factor = 1,
          .key_mix_addend = 0,
          .key_secret = 0};
}

// Each case changes one constant from plain(), using seed 0x1234 and level 7, and can be worked by
// hand. Plain gives 0x1234 ^ 7 = 0x1233, and seed multiplier 2 gives 0x2468 ^ 7 = 0x246F. Level
// multiplier 0x10 gives 0x1234 ^ 0x70 = 0x1244, and factor 3 applied twice gives 0x1233 * 9 =
// 0xA3CB. Addend 1 applied twice gives 0x1235. Of the secret only 0x0005 shows: 0x1233 ^ 5 =
// 0x1236.
TEST(KeyDerivation, EachConstantTakesItsPlace) {
  const struct {
    const char* name;
    void (*tweak)(KeyConstants&);
    uint16_t key;  // for seed 0x1234, user level 7
  } cases[] = {
      {"plain: seed ^ level", [](KeyConstants&) {}, 0x1233},
      {"seed multiplier", [](KeyConstants& k) { k.key_seed_multiplier = 2; }, 0x246F},
      {"level multiplier", [](KeyConstants& k) { k.key_level_multiplier = 0x10; }, 0x1244},
      {"first mix multiplier", [](KeyConstants& k) { k.key_mix_multiplier_1 = 3; }, 0x1221},
      {"first rotation", [](KeyConstants& k) { k.key_mix_rotation_1 = 4; }, 0x1244},
      {"second mix multiplier", [](KeyConstants& k) { k.key_mix_multiplier_2 = 0x100; }, 0x1534},
      {"factor, applied twice", [](KeyConstants& k) { k.key_mix_factor = 3; }, 0xA3CB},
      {"addend, applied twice", [](KeyConstants& k) { k.key_mix_addend = 1; }, 0x1235},
      {"secret", [](KeyConstants& k) { k.key_secret = 0x00010005; }, 0x1236},
      // The second rotation comes after the exclusive or: two half turns bring the seed back.
      {"second rotation",
       [](KeyConstants& k) {
         k.key_mix_rotation_2 = 16;
         k.key_secret = 0xABCD;
       },
       0x1233},
  };
  for (const auto& c : cases) {
    KeyConstants k = plain();
    c.tweak(k);
    // Starting from plain() each time keeps one case's tweak from carrying into the next.
    EXPECT_EQ(derive_key(0x1234, 7, k), c.key) << c.name;
  }
}

TEST(KeyDerivation, SeedAndLevelAreCutToTheirWidths) {
  const KeyConstants k;
  // 0x11234 gives the same key as 0x1234, and level 15 the same as 7, so the seed is cut to 16
  // bits and the level to 3. Level 6 still gives a different key.
  EXPECT_EQ(derive_key(0x11234, 7, k), derive_key(0x1234, 7, k));
  EXPECT_EQ(derive_key(0x1234, 15, k), derive_key(0x1234, 7, k));
  EXPECT_NE(derive_key(0x1234, 6, k), derive_key(0x1234, 7, k));
  // The placeholder constants, worked out independently.
  EXPECT_EQ(derive_key(0x1234, 7, k), 0xF9F7);
  EXPECT_EQ(derive_key(0xBEEF, 3, k), 0x81EB);
}

}  // namespace
}  // namespace corvel::j1939
