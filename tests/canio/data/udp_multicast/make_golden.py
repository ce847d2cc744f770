#!/usr/bin/python3
# Writes the golden udp_multicast datagrams used by the codec tests. Run with Debian's python3
# (python3-can installed): /usr/bin/python3 make_golden.py. Each case becomes <name>.bin (the bytes
# python-can's own packer produces) and one line in cases.txt describing the frame:
# name timestamp arbitration_id extended remote error dlc data_hex channel
import can
from can.interfaces.udp_multicast.utils import pack_message

cases = [
    ("extended8", dict(timestamp=1700000000.123456, arbitration_id=0x18FEF100, is_extended_id=True,
                       data=bytes.fromhex("0011223344556677"), channel="vcan0")),
    ("standard3", dict(timestamp=1700000000.0015, arbitration_id=0x123, is_extended_id=False,
                       data=bytes.fromhex("AABBCC"), channel=None)),
    ("fixint_id", dict(timestamp=0.0, arbitration_id=0x7F, is_extended_id=False, data=b"", channel=1)),
    ("uint8_id", dict(timestamp=12.5, arbitration_id=0xC8, is_extended_id=False, data=b"\x01", channel=0)),
    ("uint16_id", dict(timestamp=1.0, arbitration_id=0x7FF, is_extended_id=False, data=b"\xff" * 2, channel=300)),
    ("remote", dict(timestamp=1700000001.25, arbitration_id=0x18EAFFF9, is_extended_id=True,
                    is_remote_frame=True, dlc=8, channel="can1")),
    ("error", dict(timestamp=1700000002.0, arbitration_id=0x20000080 & 0x1FFFFFFF, is_extended_id=True,
                   is_error_frame=True, data=bytes(8), channel="can0")),
    ("zero_id_dlc0", dict(timestamp=1700000003.000001, arbitration_id=0, is_extended_id=True, data=b"",
                          channel="a_channel_name_longer_than_31_characters")),
]

with open("cases.txt", "w") as index:
    for name, fields in cases:
        msg = can.Message(**fields)
        packed = pack_message(msg)
        with open(name + ".bin", "wb") as out:
            out.write(packed)
        channel = msg.channel
        channel_text = "-" if channel is None else ("i" + str(channel) if isinstance(channel, int) else "s" + channel)
        index.write("%s %r %d %d %d %d %d %s %s\n" % (
            name, msg.timestamp, msg.arbitration_id, int(msg.is_extended_id), int(msg.is_remote_frame),
            int(msg.is_error_frame), msg.dlc, bytes(msg.data).hex() or "-", channel_text))
