"""Times python-can's trace writer for one file: builds COUNT frames first, then writes them with
can.Logger (which picks the writer by the file's suffix) and stops it. Prints
"<frames> <wall seconds> <cpu seconds>" (CPU time of the whole process, all threads).

Run by compare_python_can_writers.sh with Debian's /usr/bin/python3 (which has python3-can).
"""
import sqlite3
import sys
import time

try:
    import can
except ImportError as error:
    sys.stderr.write("python-can is not importable by %s (%s); install Debian's python3-can\n"
                     % (sys.executable, error))
    sys.exit(3)


def wait_for_rows(path, count, limit=300.0):
    deadline = time.perf_counter() + limit
    while time.perf_counter() < deadline:
        try:
            with sqlite3.connect(path) as db:
                if db.execute("SELECT count(*) FROM messages").fetchone()[0] >= count:
                    return
        except sqlite3.Error:
            pass
        time.sleep(0.01)
    raise SystemExit("python-can did not commit %d rows to %s in %.0f s" % (count, path, limit))


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    t0 = 1700000000.0
    frames = [
        can.Message(timestamp=t0 + i * 1e-4, arbitration_id=0x18FEF100 | (i & 0xFF),
                    is_extended_id=True, channel=0,
                    data=bytes(((i + k) & 0xFF) for k in range(8)))
        for i in range(count)
    ]
    start = time.perf_counter()
    cpu_start = time.process_time()
    logger = can.Logger(path)
    for m in frames:
        logger.on_message_received(m)
    if path.endswith(".db"):
        # python-can's database writer inserts from its own thread, and its stop() returns without
        # waiting for the queue (rows are lost): time until every row is committed instead.
        wait_for_rows(path, count)
    logger.stop()
    elapsed = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    print(count, "%.6f" % elapsed, "%.6f" % cpu)
    return 0


if __name__ == "__main__":
    sys.exit(main())
