#!/usr/bin/env python3
"""Writes the demo bench's firmware image: an MCUboot-layout application (32-byte header, a body
of counting bytes, a TLV area with the SHA-256 of header and body) as Intel HEX at 0x10000.

    python3 scripts/make_demo_image.py data/bench/demo-app-2.1.0.hex

The file is checked in; run this only to change it.
"""
import hashlib
import struct
import sys

IMAGE_MAGIC = 0x96F3B83D
TLV_INFO_MAGIC = 0x6907
TLV_SHA256 = 0x10
LOAD_ADDRESS = 0x10000
VERSION = (2, 1, 0, 7)  # major, minor, revision, build
HEADER_SIZE = 32


def image_bytes():
    body = bytes((i * 7) & 0xFF for i in range(1024))
    major, minor, revision, build = VERSION
    header = struct.pack("<IIHHII", IMAGE_MAGIC, 0, HEADER_SIZE, 0, len(body), 0)
    header += struct.pack("<BBHI", major, minor, revision, build) + bytes(4)
    digest = hashlib.sha256(header + body).digest()
    tlv = struct.pack("<HH", TLV_SHA256, len(digest)) + digest
    return header + body + struct.pack("<HH", TLV_INFO_MAGIC, 4 + len(tlv)) + tlv


def record(kind, address, data):
    fields = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, kind]) + data
    return ":" + fields.hex().upper() + "%02X" % ((-sum(fields)) & 0xFF)


def intel_hex(data, base):
    lines = [record(4, 0, struct.pack(">H", base >> 16))]
    for offset in range(0, len(data), 16):
        lines.append(record(0, (base + offset) & 0xFFFF, data[offset:offset + 16]))
    lines.append(record(1, 0, b""))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    with open(sys.argv[1], "w", encoding="ascii") as out:
        out.write(intel_hex(image_bytes(), LOAD_ADDRESS))
