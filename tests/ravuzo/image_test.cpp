/*
 * Checks the Image loader against images from the test builder, read from raw bytes or from Intel
 * HEX text, and from memory or from files. Each test builds a plan, may corrupt or cut bytes at
 * offsets the builder reports, and compares the version, sizes, TLV values, the HEX view or the
 * exact exception message. load_error reduces a load to the message of one expected exception
 * type, so most cases run as table-driven loops under SCOPED_TRACE.
 */
#include "ravuzo/image.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>

#include "ihex/errors.h"
#include "ihex/hex_reader.h"
#include "image_builder.h"
#include "ravuzo/errors.h"
#include "ravuzo/hex_text.h"
#include "support/process.h"

namespace corvel::ravuzo {
namespace {

using test::build_image;
using test::Bytes;
using test::ImagePlan;
using test::Trailer;
using enum ImageTlvType;

uint16_t code(ImageTlvType type) { return static_cast<uint16_t>(type); }

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writes the bytes unchanged in binary mode and returns the path for Image to open.
std::string write_file(const std::string& dir, const std::string& name, std::span<const uint8_t> bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string write_file(const std::string& dir, const std::string& name, std::string_view text) {
  return write_file(dir, name, text_bytes(text));
}

// The message of the exception that loading `bytes` under `name` throws, or "" if none.
template <class Error>
std::string load_error(std::string_view name, std::span<const uint8_t> bytes) {
  // Only Error is caught; an exception of any other type escapes and fails the test, and a load
  // that throws nothing yields an empty string.
  try {
    Image image(name, bytes);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// A 4096-byte slot holds the default 172-byte image (32 + 100 + 40), so the builder pads it and
// writes the chosen trailer at the end.
ImagePlan slot_plan(Trailer trailer) {
  ImagePlan plan;
  plan.slot_size = 4096;
  plan.trailer = trailer;
  return plan;
}

ImagePlan rich_plan() {
  ImagePlan plan;
  // 70000 body bytes push the image past one 64 KiB page, so its HEX text needs a second extended
  // address record.
  plan.body = test::body_pattern(70000);
  // SEC_CNT appears in both areas and 0x7777 is an unknown type, so one image tests lookup order
  // and unknown entries.
  plan.protected_tlvs = {{code(QN_HW_PART_NUMBER), text_bytes("HW-58207-A")}, {code(SEC_CNT), {9, 0}}};
  plan.tlvs = {{code(SEC_CNT), {5, 0, 0, 0}},
               {code(QN_SW_PART_NUMBER), text_bytes("SW-4711-B")},
               {0x7777, {1, 2, 3}},
               {code(ECDSA_SIG), Bytes(72, 0x5C)}};
  return plan;
}

TEST(Image, NeverLoadedImageIsEmpty) {
  const Image image;
  EXPECT_EQ(image.version(), "0.0");
  EXPECT_EQ(image.size(), 0u);
  EXPECT_EQ(image.filename(), "");
  EXPECT_FALSE(image.get_tlv(SHA256));
  // Even an empty image yields a HEX view: just the end-of-file record, with an LF line end.
  EXPECT_EQ(image.hexdata(), ":00000001FF\n");
}

TEST(Image, RawBinaryAndIntelHexAbove64KiBAgree) {
  const auto built = build_image(rich_plan());
  const uint32_t start = 0x08020000;
  const testing::TempDir dir;
  const auto raw_path = write_file(dir.path(), "app.bin", built.bytes);
  const auto hex_path = write_file(dir.path(), "app.hex", test::to_hex_text(built.bytes, start));

  const Image raw(raw_path);
  const Image hex(hex_path);
  EXPECT_EQ(raw.filename(), raw_path);
  EXPECT_EQ(hex.filename(), hex_path);
  // The raw file is read from address 0 and the HEX file at its own addresses, yet every header
  // field and TLV must agree.
  EXPECT_EQ(raw.content().min_address(), 0u);
  EXPECT_EQ(hex.content().min_address(), start);
  for (const Image* image : {&raw, &hex}) {
    EXPECT_EQ(image->version(), "1.4.2+17");
    EXPECT_EQ(image->size(), built.tlv_end);
    EXPECT_EQ(image->image_size(), 70000u);
    EXPECT_EQ(image->header_size(), 32u);
    // Protected area: 4-byte info header, the 10-byte hardware part number with its 4-byte header,
    // and the 2-byte counter with its header.
    EXPECT_EQ(image->protected_tlv_size(), 4u + 14 + 6);
  }
  EXPECT_EQ(raw.tlvs(), hex.tlvs());
  EXPECT_EQ(raw.protected_tlvs(), hex.protected_tlvs());
  for (auto type : {SHA256, SEC_CNT, QN_SW_PART_NUMBER, QN_HW_PART_NUMBER, ECDSA_SIG, KEYHASH}) {
    SCOPED_TRACE(tlv_type_name(type));
    EXPECT_EQ(raw.get_tlv(type), hex.get_tlv(type));
  }
  // The stored digest equals SHA-256 over everything before the TLV area, compared as hex text.
  EXPECT_EQ(hex.get_tlv(SHA256), TlvValue(hex_text(test::sha256(std::span(built.bytes).first(built.tlv_offset)))));

  // The Intel HEX view of the high image starts with its page, that of the raw one with data.
  const std::string hexdata = hex.hexdata();
  // The view's first record is the page record for 0x0802, ending in LF only although the input
  // used CRLF.
  EXPECT_EQ(hexdata.substr(0, 16), ":020000040802F0\n");
  // A raw image at address 0 needs no page record, and its first record carries 16 bytes (length
  // 0x10).
  EXPECT_EQ(raw.hexdata().substr(0, 9), ":10000000");
  // Reading the view back gives the same content, so the view holds every byte.
  EXPECT_EQ(ihex::read_hex(hexdata).data, hex.content());
  EXPECT_EQ(hexdata.substr(hexdata.size() - 12), ":00000001FF\n");
}

TEST(Image, NameEndingChoosesTheFormat) {
  const auto built = build_image(ImagePlan{});
  const auto hex = text_bytes(test::to_hex_text(built.bytes, 0x10000));
  // The extension test ignores case, and a dot in a folder name does not count as an extension.
  EXPECT_EQ(Image("FW.HEX", hex).version(), "1.4.2+17");
  EXPECT_EQ(Image("dir.v2/fw.Hex", hex).version(), "1.4.2+17");
  EXPECT_EQ(Image("fw.bin", built.bytes).version(), "1.4.2+17");
  EXPECT_EQ(Image("fw", built.bytes).version(), "1.4.2+17");
  // ".ihex" is not ".hex": the text is taken as raw bytes, and ":020" is no image magic.
  EXPECT_EQ(load_error<InvalidImageError>("fw.ihex", hex), "Incorrect magic value 0x3032303a");
  // A binary image under a .hex name is parsed as HEX and fails on its first line.
  EXPECT_EQ(load_error<ihex::HexFormatError>("fw.hex", built.bytes),
            "Intel HEX line 1: record does not start with ':' (found '=' in column 1)");
}

TEST(Image, WrongHeaderMagic) {
  for (uint32_t magic : {0x12345678u, 0x00000abcu, 0x96f3b83cu}) {
    auto bytes = build_image(ImagePlan{}).bytes;
    for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<uint8_t>(magic >> (8 * i));
    EXPECT_EQ(load_error<InvalidImageError>("fw.bin", bytes), fmt::format("Incorrect magic value 0x{:08x}", magic));
  }
}

TEST(Image, WrongTlvAreaMagicsNameTheAbsoluteOffset) {
  ImagePlan plan;
  plan.protected_tlvs = {{code(SEC_CNT), {1}}};
  const auto built = build_image(plan);
  const uint32_t base = 0x00010000;
  for (bool prot : {true, false}) {
    auto bytes = built.bytes;
    const std::size_t at = prot ? built.protected_offset : built.tlv_offset;
    // Flips the low bit of the first magic byte of either area; the message reports base + at, the
    // address in the HEX file rather than the position in the image.
    bytes[at] ^= 0x01;
    const auto text = text_bytes(test::to_hex_text(bytes, base));
    EXPECT_EQ(load_error<InvalidImageError>("fw.hex", text),
              fmt::format("Invalid magic for {}TLV at offset {}", prot ? "protected " : "", base + at));
  }
}

TEST(Image, SizeCountsHeaderBodyAndBothAreas) {
  struct Case {
    const char* what;
    bool sha;
    std::vector<test::TlvEntry> tlvs;
    std::vector<test::TlvEntry> protected_tlvs;
    uint64_t extra;  // beyond header + body
  } cases[] = {
      {"one SHA256 entry", true, {}, {}, 40},
      {"entries of 32, 4 and 8 bytes", true, {{code(SEC_CNT), Bytes(4, 1)}, {code(KEYHASH), Bytes(8, 2)}}, {},
       4 + 12 + 44},
      {"protected area too", true, {}, {{code(SEC_CNT), Bytes(4, 1)}}, 12 + 40},
      {"no TLV entries", false, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImagePlan plan;
    plan.sha256 = c.sha;
    plan.tlvs = c.tlvs;
    plan.protected_tlvs = c.protected_tlvs;
    const auto built = build_image(plan);
    const Image image("fw.bin", built.bytes);
    // With 4-byte area and entry headers, one SHA-256 entry adds 4 + 4 + 32 = 40, entries of 4 and
    // 8 data bytes add 8 + 12 more, and a protected area of one 4-byte entry adds 4 + 8 = 12; with
    // no entries the size leaves out even the empty TLV area's 4-byte header the builder still
    // writes.
    EXPECT_EQ(image.size(), 32u + 100u + c.extra);
  }
}

TEST(Image, TrailerOfAWholeSlotFile) {
  const auto plain = build_image(ImagePlan{}).bytes;
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {"ends at the TLV end", plain, true},
      {"one byte after", [&] { auto b = plain; b.push_back(0xFF); return b; }(), true},
      {"two bytes after", [&] { auto b = plain; b.insert(b.end(), 2, 0xFF); return b; }(), false},
      {"BOOT_MAGIC", build_image(slot_plan(Trailer::boot_magic)).bytes, true},
      {"BOOT_MAGIC_2", build_image(slot_plan(Trailer::boot_magic_2)).bytes, true},
      {"padding only", build_image(slot_plan(Trailer::blank)).bytes, false},
  };
  // One 0xFF byte past the TLV end is accepted but two are not, and a whole slot passes only with
  // one of the two magics.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStdout();
    const std::string error = load_error<InvalidImageError>("fw.bin", c.bytes);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, c.ok ? "" : "Invalid trailer magic");
    // Diagnostics are printed only for a refused trailer, so stdout stays empty exactly when the
    // load succeeds.
    EXPECT_EQ(printed.empty(), c.ok);
  }
}

TEST(Image, RefusedTrailerPrintsItsDiagnosticLines) {
  const auto built = build_image(slot_plan(Trailer::blank));
  const uint32_t base = 0x00020000;
  const auto text = text_bytes(test::to_hex_text(built.bytes, base));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(load_error<InvalidImageError>("slot.hex", text), "Invalid trailer magic");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Highest address of the 4096-byte slot: the trailer starts 15 below it in the last 16 bytes,
  // and the padding size runs from the TLV end up to this address; the 32 'f' characters are those
  // 16 trailer bytes, all 0xFF.
  const uint64_t highest = base + 4095;
  EXPECT_EQ(printed, fmt::format("trailer_offset: {} padding_size: {}\n"
                                 "2de15d29410b8d77679c110f1f8a   {}\n",
                                 highest - 15, highest - (base + built.tlv_end), std::string(32, 'f')));
}

TEST(Image, DigestCoversHeaderBodyAndProtectedAreaOnly) {
  ImagePlan plan;
  plan.protected_tlvs = {{code(SEC_CNT), {3, 0, 0, 0}}};
  plan.tlvs = {{code(ECDSA_SIG), Bytes(70, 0x30)}};
  const auto built = build_image(plan);
  // The unmodified image must load, so each failure below comes from the one flipped bit.
  ASSERT_NO_THROW(Image("fw.bin", built.bytes));
  struct Case {
    const char* what;
    std::size_t offset;
    bool mismatch;
  } cases[] = {
      {"header flags", 16, true},
      {"header version", 20, true},
      {"body first byte", 32, true},
      {"body last byte", 131, true},
      {"protected entry data", built.protected_offset + 8, true},
      {"signature entry data", built.tlv_end - 1, false},
      {"signature entry data start", built.tlv_end - 70, false},
  };
  const std::string stored = hex_text(std::span(built.bytes).subspan(built.sha_offset, 32));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = built.bytes;
    // Offsets 16 and 20 are the flags word and the major version, and 32 and 131 are the first and
    // last of the 100 body bytes; protected_offset + 8 skips the area and entry headers to the
    // counter data, while the signature bytes lie after tlv_offset, outside the digest.
    bytes[c.offset] ^= 0x40;
    const std::string error = load_error<InvalidImageError>("fw.bin", bytes);
    if (c.mismatch) {
      const auto computed = hex_text(test::sha256(std::span(bytes).first(built.tlv_offset)));
      // Image= shows the digest stored in the file and Calculated= the digest of the altered bytes
      // before the TLV area.
      EXPECT_EQ(error, "SHA256 hash mismatch! Image=" + stored + " Calculated=" + computed);
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(Image, TlvValuesByType) {
  auto plan = rich_plan();
  plan.body = Bytes(16, 0);
  plan.tlvs.push_back({code(QN_HW_PART_NUMBER), {'A', 0xFF, 'B', 0xC3}});  // not UTF-8
  const Image image("fw.bin", build_image(plan).bytes);

  // The TLV area's counter (5) wins over the protected area's (9), and looking up the plain number
  // 0x50 returns the same value.
  EXPECT_EQ(image.get_tlv(SEC_CNT), TlvValue(uint64_t{5}));  // the TLV area before the protected one
  EXPECT_EQ(image.get_tlv(0x50u), TlvValue(uint64_t{5}));
  EXPECT_EQ(image.get_tlv(QN_SW_PART_NUMBER), TlvValue(std::string("SW-4711-B")));
  // Each byte that is not valid UTF-8 becomes U+FFFD, encoded EF BF BD.
  EXPECT_EQ(image.get_tlv(QN_HW_PART_NUMBER), TlvValue(std::string("A\xEF\xBF\xBD" "B\xEF\xBF\xBD")));
  EXPECT_EQ(image.get_tlv(ECDSA_SIG), TlvValue(Bytes(72, 0x5C)));
  EXPECT_FALSE(image.get_tlv(PUBKEY));
  EXPECT_EQ(image.get_tlv(PUBKEY, std::string("none")), TlvValue(std::string("none")));
  // A code that names no known type is rejected with std::invalid_argument rather than treated as
  // missing.
  EXPECT_THROW(image.get_tlv(0x7777u), std::invalid_argument);
  // Entries of unknown types are kept in file order but never presented.
  ASSERT_EQ(image.tlvs().size(), 6u);
  EXPECT_EQ(image.tlvs()[3], (ImageTlv{0x7777, 3, {1, 2, 3}}));
  ASSERT_EQ(image.protected_tlvs().size(), 2u);
  EXPECT_EQ(image.protected_tlvs()[1], (ImageTlv{code(SEC_CNT), 2, {9, 0}}));

  // Without a TLV-area entry the protected area's is found.
  plan.tlvs.clear();
  EXPECT_EQ(Image("fw.bin", build_image(plan).bytes).get_tlv(SEC_CNT), TlvValue(uint64_t{9}));
}

TEST(Image, TlvTypeList) {
  const auto types = image_tlv_types();
  // Every listed type maps back from its numeric code, and the count of 17 pins the list's length.
  ASSERT_EQ(types.size(), 17u);
  for (auto type : types)
    EXPECT_EQ(to_image_tlv_type(code(type)), type) << tlv_type_name(type);
  EXPECT_EQ(to_image_tlv_type(0x11), std::nullopt);  // SHA384 belongs to the protocol's list only
  EXPECT_EQ(code(RSA3072), 35);
  EXPECT_EQ(code(QN_SW_PART_NUMBER), 0xDDA0);
  EXPECT_EQ(code(QN_HW_PART_NUMBER), 0xDDA1);
}

TEST(Image, SecurityCounterWiderThan64Bits) {
  ImagePlan plan;
  // Counter bytes are little-endian: ten bytes whose top two are zero still fit, but a 1 in the
  // ninth byte needs more than 64 bits.
  plan.tlvs = {{code(SEC_CNT), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
  EXPECT_EQ(Image("fw.bin", build_image(plan).bytes).get_tlv(SEC_CNT), TlvValue(uint64_t{1}));
  plan.tlvs = {{code(SEC_CNT), {0, 0, 0, 0, 0, 0, 0, 0, 1}}};
  const Image image("fw.bin", build_image(plan).bytes);
  try {
    image.get_tlv(SEC_CNT);
    FAIL();
  } catch (const InvalidImageError& e) {
    EXPECT_STREQ(e.what(), "Security counter does not fit in 64 bits");
  }
}

TEST(Image, VersionShowsEveryField) {
  ImagePlan plan;
  plan.major = 1;
  plan.minor = 2;
  plan.revision = 3;
  plan.build = 0;
  EXPECT_EQ(Image("fw.bin", build_image(plan).bytes).version(), "1.2.3+0");
  plan.major = 255;
  plan.revision = 65535;
  plan.build = 4294967295u;
  // The largest value of each field prints in full, so neither the 16-bit revision nor the 32-bit
  // build is cut.
  EXPECT_EQ(Image("fw.bin", build_image(plan).bytes).version(), "255.2.65535+4294967295");
}

TEST(Image, MissingDataIsNotEnoughData) {
  const auto built = build_image(ImagePlan{});
  // Keeps only the first n bytes of the default 172-byte image.
  const auto cut = [&](std::size_t n) { return Bytes(built.bytes.begin(), built.bytes.begin() + n); };
  struct Case {
    const char* what;
    std::string name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"empty file", "fw.bin", {}, "Not enough data: no byte at address 0x00000000 (reading 28 bytes from 0x00000000)"},
      {"HEX without data", "fw.hex", text_bytes(":00000001FF\n"),
       "Not enough data: no byte at address 0x00000000 (reading 28 bytes from 0x00000000)"},
      {"short header", "fw.bin", cut(20), "Not enough data: no byte at address 0x00000014 (reading 28 bytes from 0x00000000)"},
      {"no TLV area", "fw.bin", cut(132), "Not enough data: no byte at address 0x00000084 (reading 4 bytes from 0x00000084)"},
      {"cut SHA256 entry", "fw.bin", cut(150), "Not enough data: no byte at address 0x00000096 (reading 32 bytes from 0x0000008c)"},
  };
  // The header read takes 28 bytes from 0, so an empty file or a 20-byte cut fails at 0x00 or
  // 0x14; a 132-byte cut ends where the TLV info header is read; and a 150-byte cut ends inside
  // the 32-byte digest that starts at 0x8c = 132 + 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load_error<ihex::NotEnoughDataError>(c.name, c.bytes), c.message);
  }

  // A hole in the body: the digest cannot be computed.
  std::string text = test::to_hex_text(std::span(built.bytes).first(64), 0x1000);
  // Drops the first text's end-of-file record so the joined text keeps only the second part's end
  // record.
  text.resize(text.size() - std::string_view(":00000001FF\r\n").size());
  text += test::to_hex_text(std::span(built.bytes).subspan(96), 0x1000 + 96);
  // Hashing reads the 132 header and body bytes from 0x1000 and first misses 0x1040, the first
  // byte left out.
  EXPECT_EQ(load_error<ihex::NotEnoughDataError>("fw.hex", text_bytes(text)),
            "Not enough data: no byte at address 0x00001040 (reading 132 bytes from 0x00001000)");
}

TEST(Image, FileErrorsComeFromTheFileSystem) {
  const testing::TempDir dir;
  try {
    Image image(dir.path() + "/missing.hex");
    FAIL();
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  // A folder path fails with a filesystem error too.
  EXPECT_THROW(Image{dir.path()}, std::filesystem::filesystem_error);
}

TEST(Image, FailedLoadLeavesTheImageAsItWas) {
  Image image("good.bin", build_image(ImagePlan{}).bytes);
  ImagePlan other;
  other.major = 9;
  auto bad = build_image(other).bytes;
  // Byte 40 lies in the body, so the stored digest no longer matches; the content keeps the
  // earlier image's 32 + 100 + 40 = 172 bytes.
  bad[40] ^= 1;
  EXPECT_THROW(image.load("bad.bin", bad), InvalidImageError);
  EXPECT_EQ(image.filename(), "good.bin");
  EXPECT_EQ(image.version(), "1.4.2+17");
  EXPECT_EQ(image.content().size(), 172u);
}

TEST(Image, StartAddressIsCarriedIntoTheHexView) {
  const auto built = build_image(ImagePlan{});
  const uint32_t entry = 0x08000135;
  const Image image("fw.hex", text_bytes(test::to_hex_text(built.bytes, 0x08000000, 16, &entry)));
  ASSERT_TRUE(image.start_address());
  EXPECT_EQ(image.start_address()->value, entry);
  const std::string hexdata = image.hexdata();
  // The type 05 record checksum is 0xB9: 04 + 05 + 08 + 01 + 35 = 0x47, and -0x47 & 0xff = 0xB9.
  EXPECT_NE(hexdata.find(":0400000508000135B9\n:00000001FF\n"), std::string::npos);
}

}  // namespace
}  // namespace corvel::ravuzo
