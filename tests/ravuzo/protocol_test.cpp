/*
 * Tests the framed serial protocol. encode wraps a command byte and payload between SOH and EOT
 * with a 16-bit CRC, stuffing SOH, EOT and DLE with a leading DLE, and decode reverses this into
 * the unstuffed frame. plain_frame rebuilds the expected unstuffed frame from crc16 alone, so each
 * case is checked both on the wire and after decoding. Further tests pin decode's error types and
 * messages, its rule for when a trailing EOT ends a frame, and the command and TLV code lists.
 */
#include "ravuzo/protocol.h"

#include <gtest/gtest.h>

#include <random>

#include "ravuzo/errors.h"

namespace corvel::ravuzo {
namespace {

using enum RAVuzoCommand;

// The frame SOH command payload CRC-low CRC-high EOT, unstuffed.
Bytes plain_frame(uint8_t command, const Bytes& payload) {
  // Fills every byte with the command, then overwrites all but the first with the payload, giving
  // the bytes the CRC covers.
  Bytes covered(1 + payload.size(), command);
  std::copy(payload.begin(), payload.end(), covered.begin() + 1);
  const uint16_t crc = crc16(covered);
  Bytes frame;
  frame.reserve(covered.size() + 4);
  frame.push_back(SOH);
  for (uint8_t b : covered)
    frame.push_back(b);
  // The CRC goes low byte first, unstuffed here.
  frame.push_back(static_cast<uint8_t>(crc & 0xff));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(EOT);
  return frame;
}

TEST(Protocol, ExampleFramesEncodeAndDecode) {
  const Bytes ff8(8, 0xFF);
  struct Case {
    RAVuzoCommand command;
    Bytes payload;
    Bytes wire;
  } cases[] = {
      {GET_FEATURES, {}, {0x01, 0x00, 0x00, 0x00, 0x04}},
      {READ_BOOT_INFO, {}, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
      {JUMP_TO_APP, {}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
      {READ_OEM_INFO, {}, {0x01, 0x06, 0xC6, 0x60, 0x04}},
      {READ_APP_INFO, {}, {0x01, 0x07, 0xE7, 0x70, 0x04}},
      {ERASE_FLASH, ff8, {0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x86, 0x60, 0x04}},
  };
  // GET_FEATURES has command 0 and CRC 0, so nothing is stuffed; in READ_BOOT_INFO the command
  // 0x01 goes out as 10 01 and its CRC 0x1021 as 21 followed by a stuffed 10 10.
  for (const auto& c : cases) {
    SCOPED_TRACE(command_name(c.command));
    EXPECT_EQ(encode(c.command, c.payload), c.wire);
    EXPECT_EQ(encode(static_cast<int>(c.command), c.payload), c.wire);
    const Bytes frame = decode(c.wire);
    EXPECT_EQ(frame, plain_frame(static_cast<uint8_t>(c.command), c.payload));
    EXPECT_EQ(frame_command(frame), static_cast<uint8_t>(c.command));
    EXPECT_EQ(Bytes(frame_payload(frame).begin(), frame_payload(frame).end()), c.payload);
  }
  // With no control byte between the ends, decoding changes nothing.
  EXPECT_EQ(decode(Bytes{0x01, 0x05, 0xA5, 0x50, 0x04}), (Bytes{0x01, 0x05, 0xA5, 0x50, 0x04}));
  EXPECT_EQ(encode(JUMP_TO_APP), encode(JUMP_TO_APP, Bytes{}));
}

TEST(Protocol, EscapeStuffsOnlyTheControlBytes) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    const bool control = byte == SOH || byte == EOT || byte == DLE;
    // Only SOH, EOT and DLE gain a DLE prefix; the other 253 values pass through alone.
    EXPECT_EQ(escape(byte), (control ? Bytes{DLE, byte} : Bytes{byte})) << b;
  }
  EXPECT_EQ(Bytes(ESCAPED_EOT.begin(), ESCAPED_EOT.end()), escape(EOT));
}

TEST(Protocol, CommandPayloadAndCrcBytesAreStuffed) {
  struct Case {
    const char* what;
    int command;
    Bytes payload;
    Bytes wire;
  } cases[] = {
      {"command 0x01", 0x01, {}, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
      {"command 0x04", 0x04, {}, {0x01, 0x10, 0x04, 0x84, 0x40, 0x04}},
      {"command 0x10", 0x10, {}, {0x01, 0x10, 0x10, 0x31, 0x12, 0x04}},
      {"payload 10 01", 0x03, {0x10, 0x01}, {0x01, 0x03, 0x10, 0x10, 0x10, 0x01, 0x02, 0x4A, 0x04}},
      {"payload 04", 0x03, {0x04}, {0x01, 0x03, 0x10, 0x04, 0xD7, 0x15, 0x04}},
      {"CRC low 0x01", 0x03, {0x13}, {0x01, 0x03, 0x13, 0x10, 0x01, 0x77, 0x04}},
      {"CRC low 0x04", 0x03, {0xBC}, {0x01, 0x03, 0xBC, 0x10, 0x04, 0x33, 0x04}},
      {"CRC low 0x10", 0x03, {0x21}, {0x01, 0x03, 0x21, 0x10, 0x10, 0x61, 0x04}},
      {"CRC high 0x01", 0x03, {0x27}, {0x01, 0x03, 0x27, 0xD6, 0x10, 0x01, 0x04}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode(c.command, c.payload), c.wire);
    // The CRC is computed over the unstuffed bytes and its own bytes are stuffed afterwards, as
    // the CRC low and high cases show.
    EXPECT_EQ(decode(c.wire), plain_frame(static_cast<uint8_t>(c.command), c.payload));
  }
  // The int overload accepts only 0 to 255, and 255 encodes the same as NAK.
  EXPECT_THROW(encode(256), std::out_of_range);
  EXPECT_THROW(encode(-1), std::out_of_range);
  EXPECT_EQ(encode(255), encode(NAK));
}

template <class Error>
void expect_error(const Bytes& buffer, const std::string& message) {
  // An exception of another type, or none at all, is recorded as a failure instead of escaping.
  try {
    decode(buffer);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other error: " << e.what();
  }
}

TEST(Protocol, DecodeErrorsCarryTheirMessages) {
  const std::string no_soh = "Does not start with SOH";
  const std::string no_eot = "Does not end with EOT";
  for (const Bytes& buffer : {Bytes{}, Bytes{0x00}, Bytes{0x04}, Bytes{0x10, 0x01, 0x05, 0xA5, 0x50, 0x04},
                              Bytes{0x02, 0x01, 0x05, 0xA5, 0x50, 0x04}}) {
    SCOPED_TRACE(buffer.size());
    // Empty input, a wrong first byte and a DLE in place of SOH all count as a missing start.
    expect_error<InvalidFrameError>(buffer, no_soh);
  }
  for (const Bytes& buffer : {Bytes{0x01}, Bytes{0x01, 0x05}, Bytes{0x01, 0x05, 0xA5, 0x50},
                              Bytes{0x01, 0x10, 0x04}, Bytes{0x01, 0x03, 0x10, 0x04},
                              Bytes{0x01, 0x03, 0x10, 0x04, 0xD7, 0x15}}) {
    SCOPED_TRACE(buffer.size());
    // A final 04 after a single DLE is stuffed data, so the buffers that end 10 04 still lack an
    // end.
    expect_error<IncompleteFrameError>(buffer, no_eot);
  }
  // SOH followed directly by EOT leaves no room for a CRC.
  expect_error<IncompleteFrameError>({0x01, 0x04}, "missing CRC");
  // In these messages Expected is the CRC read from the frame and got is the computed one,
  // followed by the unstuffed frame in hex, as received() and computed() confirm below.
  expect_error<CrcMismatchError>({0x01, 0x41, 0x04}, "Checksum failure: Expected 0x4101, but got 0x0000 014104");
  expect_error<CrcMismatchError>({0x01, 0x05, 0xA5, 0x51, 0x04},
                                 "Checksum failure: Expected 0x51a5, but got 0x50a5 0105a55104");
  // Stuffing is removed before the message shows the frame.
  expect_error<CrcMismatchError>({0x01, 0x03, 0x10, 0x10, 0x10, 0x01, 0x02, 0x4B, 0x04},
                                 "Checksum failure: Expected 0x4b02, but got 0x4a02 01031001024b04");
  try {
    decode(Bytes{0x01, 0x41, 0x04});
    ADD_FAILURE() << "no error";
  } catch (const CrcMismatchError& e) {
    EXPECT_EQ(e.received(), 0x4101);
    EXPECT_EQ(e.computed(), 0x0000);
  }
}

TEST(Protocol, BufferSplitAfterAStuffedEotWaitsForTheRest) {
  const Bytes wire = encode(PROGRAM_FLASH, Bytes{0x04, 0x55});  // 01 03 10 04 55 ...
  const Bytes first(wire.begin(), wire.begin() + 4);
  // The split falls right after the payload's stuffed 04, which must not be taken for the end
  // marker.
  ASSERT_EQ(first, (Bytes{0x01, 0x03, 0x10, 0x04}));
  EXPECT_THROW(decode(first), IncompleteFrameError);
  EXPECT_EQ(decode(wire), plain_frame(0x03, {0x04, 0x55}));
}

TEST(Protocol, CompletenessCountsTheWholeRunOfDleBeforeTheEnd) {
  // DLE DLE EOT is a stuffed 0x10 and the end marker: complete.
  EXPECT_EQ(decode(encode(READ_BOOT_INFO)), plain_frame(0x01, {}));
  // Payload 10 04 split right after its stuffed 0x04: three DLE before the EOT, so the last one
  // stuffs the 0x04 and the frame is not finished yet.
  const Bytes wire = encode(PROGRAM_FLASH, Bytes{0x10, 0x04, 0x55});
  // These six bytes end in three DLE and a 04: the first two DLE are a stuffed 0x10 and the third
  // stuffs the 04, so an odd run of DLE means no end yet.
  const Bytes first(wire.begin(), wire.begin() + 6);
  ASSERT_EQ(first, (Bytes{0x01, 0x03, 0x10, 0x10, 0x10, 0x04}));
  EXPECT_THROW(decode(first), IncompleteFrameError);
  EXPECT_EQ(decode(wire), plain_frame(0x03, {0x10, 0x04, 0x55}));
  // Every prefix of a frame rich in control bytes waits; only the whole frame decodes.
  const Bytes rich = encode(PROGRAM_FLASH, Bytes{0x10, 0x10, 0x04, 0x10, 0x04, 0x01});
  for (size_t cut = 1; cut < rich.size(); ++cut) {
    const Bytes prefix(rich.begin(), rich.begin() + static_cast<std::ptrdiff_t>(cut));
    // Only prefixes ending in 04 could look finished, and each must still be refused because the
    // whole frame is longer.
    if (prefix.back() == 0x04) EXPECT_THROW(decode(prefix), IncompleteFrameError) << cut;
  }
}

TEST(Protocol, EveryCommandAndPayloadRoundTrips) {
  // A fixed seed makes the 2000 rounds repeat exactly; commands range over every byte value and
  // payloads are 0 to 39 bytes long.
  std::mt19937 rng(1234);
  // Payloads rich in control bytes, to exercise every stuffing combination.
  const uint8_t alphabet[] = {0x01, 0x04, 0x10, 0x00, 0xFF, 0x55};
  for (int round = 0; round < 2000; ++round) {
    const auto command = static_cast<uint8_t>(rng());
    Bytes payload(rng() % 40);
    for (auto& b : payload)
      b = alphabet[rng() % std::size(alphabet)];
    const Bytes wire = encode(command, payload);
    ASSERT_EQ(decode(wire), plain_frame(command, payload)) << round;
  }
}

TEST(Protocol, OnlyTheListedCodesAreCommands) {
  // The 16 command codes are 0 to 7, 0x80 to 0x86 and 0xFF; every other byte value must map to no
  // command.
  const std::vector<int> codes = {0, 1, 2, 3, 4, 5, 6, 7, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0xFF};
  int known = 0;
  for (int code = 0; code < 256; ++code) {
    const auto command = to_command(static_cast<uint8_t>(code));
    const bool listed = std::find(codes.begin(), codes.end(), code) != codes.end();
    EXPECT_EQ(command.has_value(), listed) << code;
    if (command) {
      EXPECT_EQ(static_cast<int>(*command), code);
      ++known;
    }
  }
  EXPECT_EQ(known, 16);
  EXPECT_EQ(command_name(GET_IMAGE_SLOT_INFO), "GET_IMAGE_SLOT_INFO");
  // The protocol's own TLV list includes SHA384 at 0x11, which the image type list leaves out.
  EXPECT_EQ(static_cast<uint16_t>(TlvType::SHA384), 0x11);
  EXPECT_EQ(static_cast<uint16_t>(TlvType::RSA3072_PSS), 35);
  EXPECT_EQ(static_cast<uint16_t>(TlvType::QN_SW_PN), 0xDDA0);
  EXPECT_EQ(static_cast<uint16_t>(TlvType::QN_HW_PN), 0xDDA1);
}

}  // namespace
}  // namespace corvel::ravuzo
