"""What SQLite alone needs to store COUNT trace rows: the rows are generated inside SQLite by one
INSERT ... SELECT over a recursive counter (no binding, no caller code per row), into a fresh file
with the trace writers' settings (synchronous=NORMAL, write-ahead log) and closed, so the log is
folded into the file as at a writer's stop. Prints "<rows> <best wall seconds> <best cpu seconds>"
over ROUNDS rounds. A floor for any .db trace writer built on this SQLite library: the writer must
also take its rows from the caller.

Run by compare_python_can_writers.sh with Debian's /usr/bin/python3.
"""
import os
import sqlite3
import sys
import time


def one_round(path, count):
    for name in (path, path + "-wal", path + "-shm", path + "-journal"):
        if os.path.exists(name):
            os.remove(name)
    wall, cpu = time.perf_counter(), time.process_time()
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA synchronous=NORMAL")
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("CREATE TABLE IF NOT EXISTS messages (ts REAL, arbitration_id INTEGER, extended INTEGER, "
               "remote INTEGER, error INTEGER, dlc INTEGER, data BLOB)")
    db.execute("BEGIN")
    db.execute("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < ?) "
               "INSERT INTO messages SELECT 1700000000.0 + i * 1e-4, 418312448 | (i & 255), 1, 0, 0, 8, "
               "x'0001020304050607' FROM c", (count - 1,))
    db.execute("COMMIT")
    db.close()
    return time.perf_counter() - wall, time.process_time() - cpu


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    best_wall = best_cpu = float("inf")
    for _ in range(rounds):
        wall, cpu = one_round(path, count)
        best_wall, best_cpu = min(best_wall, wall), min(best_cpu, cpu)
    print(count, "%.6f" % best_wall, "%.6f" % best_cpu)
    return 0


if __name__ == "__main__":
    sys.exit(main())
