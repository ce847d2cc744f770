"""Times python-can's trace writer for one file: builds COUNT frames first, then, ROUNDS times,
writes them with can.Logger (which picks the writer by the file's suffix) to a fresh file and stops
it. Prints "<frames> <best wall seconds> <best cpu seconds> <file bytes>" (CPU time of the whole
process, all threads; each the best of the rounds, as for Corvel's side).

For a .db file one more, untimed round follows with every sqlite3 connection wrapped so that the
CPU time spent inside its calls (the sqlite3 module and SQLite itself, measured per thread) is
summed; a fifth field gives that share of the round's CPU time. The timed rounds run unwrapped.

A .db file gets the same durability settings as Corvel's SQLite writer (write-ahead log,
synchronous=NORMAL), set in the same order: every SQLite connection the process opens applies them.

Run by compare_python_can_writers.sh with Debian's /usr/bin/python3 (which has python3-can).
"""
import os
import sqlite3
import sys
import threading
import time

try:
    import can
except ImportError as error:
    sys.stderr.write("python-can is not importable by %s (%s); install Debian's python3-can\n"
                     % (sys.executable, error))
    sys.exit(3)

DB_PRAGMAS = ("PRAGMA synchronous=NORMAL", "PRAGMA journal_mode=WAL")


def same_durability_as_corvel():
    connect = sqlite3.connect

    def connect_with_pragmas(*args, **kwargs):
        connection = connect(*args, **kwargs)
        for pragma in DB_PRAGMAS:
            connection.execute(pragma)
        return connection

    sqlite3.connect = connect_with_pragmas


class SqliteTime:
    """CPU seconds spent inside sqlite3 calls, summed over the threads that make them."""

    def __init__(self):
        self.seconds = 0.0
        self.lock = threading.Lock()

    def timed(self, call):
        def wrapper(*args, **kwargs):
            start = time.thread_time()
            try:
                result = call(*args, **kwargs)
            finally:
                spent = time.thread_time() - start
                with self.lock:
                    self.seconds += spent
            return self.wrap(result)
        return wrapper

    def wrap(self, value):
        if isinstance(value, (sqlite3.Connection, sqlite3.Cursor)):
            return TimedProxy(value, self)
        return value


class TimedProxy:
    """Forwards to a connection or cursor; its methods run under SqliteTime."""

    def __init__(self, target, timer):
        object.__setattr__(self, "_target", target)
        object.__setattr__(self, "_timer", timer)

    def __getattr__(self, name):
        value = getattr(self._target, name)
        return self._timer.timed(value) if callable(value) else value

    def __setattr__(self, name, value):
        setattr(self._target, name, value)

    def __iter__(self):
        return iter(self._target)

    def __enter__(self):
        self._target.__enter__()
        return self

    def __exit__(self, *exc):
        return self._target.__exit__(*exc)


def time_inside_sqlite():
    timer = SqliteTime()
    connect = sqlite3.connect
    sqlite3.connect = lambda *args, **kwargs: timer.wrap(connect(*args, **kwargs))
    return timer, connect


def wait_for_rows(path, count, limit=300.0, connect=sqlite3.connect):
    # One connection, and the largest rowid rather than a count: the polling costs little of the
    # process's CPU time. Rows are only ever appended, so the largest rowid is the row count.
    deadline = time.perf_counter() + limit
    db = None
    try:
        while time.perf_counter() < deadline:
            try:
                if db is None:
                    db = connect(path)
                if (db.execute("SELECT max(rowid) FROM messages").fetchone()[0] or 0) >= count:
                    return
            except sqlite3.Error:
                pass
            time.sleep(0.002)
    finally:
        if db is not None:
            db.close()
    raise SystemExit("python-can did not commit %d rows to %s in %.0f s" % (count, path, limit))


def remove(path):
    for name in (path, path + "-wal", path + "-shm", path + "-journal"):
        if os.path.exists(name):
            os.remove(name)


def one_round(path, frames, connect=sqlite3.connect):
    remove(path)
    start = time.perf_counter()
    cpu_start = time.process_time()
    logger = can.Logger(path)
    for m in frames:
        logger.on_message_received(m)
    if path.endswith(".db"):
        # python-can's database writer inserts from its own thread, and its stop() returns without
        # waiting for the queue (rows are lost): time until every row is committed instead.
        wait_for_rows(path, len(frames), connect=connect)
    logger.stop()
    return time.perf_counter() - start, time.process_time() - cpu_start


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    if path.endswith(".db"):
        same_durability_as_corvel()
    t0 = 1700000000.0
    frames = [
        can.Message(timestamp=t0 + i * 1e-4, arbitration_id=0x18FEF100 | (i & 0xFF),
                    is_extended_id=True, channel=0,
                    data=bytes(((i + k) & 0xFF) for k in range(8)))
        for i in range(count)
    ]
    best_wall = best_cpu = float("inf")
    for _ in range(rounds):
        wall, cpu = one_round(path, frames)
        best_wall, best_cpu = min(best_wall, wall), min(best_cpu, cpu)
    size = os.path.getsize(path)
    fields = [count, "%.6f" % best_wall, "%.6f" % best_cpu, size]
    if path.endswith(".db"):
        # The polling connection stays unwrapped: only python-can's own calls count.
        plain = sqlite3.connect
        timer, _ = time_inside_sqlite()
        _, cpu = one_round(path, frames, connect=plain)
        sqlite3.connect = plain
        fields.append("%.3f" % (timer.seconds / cpu))
    print(*fields)
    return 0


if __name__ == "__main__":
    sys.exit(main())
