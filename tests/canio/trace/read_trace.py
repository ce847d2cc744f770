"""Reads a CAN trace file with python-can's LogReader and prints one JSON object per frame.

Run by the trace writer tests with Debian's /usr/bin/python3 as an independent reader of the files
Corvel writes. With --asc-absolute, an .asc file is read with absolute times (its header's start
date plus each line's offset). Exit status 3 when python-can cannot be imported, 2 when reading
fails.
"""
import json
import sys

try:
    import can
except ImportError as error:  # pragma: no cover - reported to the C++ test
    sys.stderr.write(
        "python-can is not importable by %s (%s); install Debian's python3-can\n"
        % (sys.executable, error))
    sys.exit(3)


def main():
    args = sys.argv[1:]
    absolute = args[:1] == ["--asc-absolute"]
    if absolute:
        args = args[1:]
    if len(args) != 1:
        sys.stderr.write("usage: read_trace.py [--asc-absolute] FILE\n")
        return 2
    path = args[0]
    out = sys.stdout
    try:
        reader = can.ASCReader(path, relative_timestamp=False) if absolute else can.LogReader(path)
        for m in reader:
            out.write(json.dumps({
                "timestamp": repr(float(m.timestamp)),
                "arbitration_id": m.arbitration_id,
                "is_extended_id": bool(m.is_extended_id),
                "is_remote_frame": bool(m.is_remote_frame),
                "is_error_frame": bool(m.is_error_frame),
                "is_rx": bool(m.is_rx),
                "dlc": m.dlc,
                "data": bytes(m.data or b"").hex(),
                "channel": m.channel,
            }))
            out.write("\n")
    except Exception as error:  # any reader failure is a test failure with its text
        sys.stderr.write("python-can could not read %s: %r\n" % (path, error))
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
