#!/usr/bin/python3
"""Whole-process measurements of corvel-sim, the stand-alone bench daemon.

1. Idle bench: corvel-sim with 10 simulated H-bridge modules (addresses 208-217) and one client in
   raw mode that reads everything; the daemon's CPU use over a window, as a share of one core,
   from /proc/<pid>/stat (user + system time of all its threads).
2. Forwarding: corvel-sim without devices and two clients; one sends N frames as fast as the
   daemon takes them, the other counts what arrives. Frames per second from the receiver's first
   to its last frame, and the daemon's CPU use meanwhile.

The clients are plain sockets speaking the socketcand protocol, so the figures are the daemon's.
Everything runs on 127.0.0.1. Usage:

    benchmarks/sim/corvel_sim_load.py [--bin build/bin/corvel-sim] [--window 10] [--frames 500000]
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def start_daemon(binary, args):
    proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", *args], stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        m = re.search(r"Listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            # Keep draining the log so the daemon never blocks on a full pipe.
            threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
            return proc, int(m.group(1))
    raise SystemExit("corvel-sim did not start: exit status %s" % proc.wait())


def stop_daemon(proc):
    proc.terminate()
    status = proc.wait(10)
    if status != 0:
        raise SystemExit(f"corvel-sim exited with {status}")


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.expect(b"< hi >")
        self.sock.sendall(b"< open vcan0 >")
        self.expect(b"< ok >")
        self.sock.sendall(b"< rawmode >")
        self.expect(b"< ok >")

    def expect(self, record):
        while record not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise SystemExit("daemon closed the connection")
            self.buffer += chunk
        self.buffer = self.buffer.split(record, 1)[1]


class Counter(threading.Thread):
    """Reads everything a client gets and counts the frame records."""

    def __init__(self, client, stop_at=None):
        super().__init__(daemon=True)
        self.client, self.stop_at = client, stop_at
        self.frames, self.first, self.last = client.buffer.count(b"< frame"), None, None
        self.running = True

    def run(self):
        tail = b""
        self.client.sock.settimeout(0.5)
        while self.running:
            try:
                chunk = self.client.sock.recv(1 << 20)
            except socket.timeout:
                continue
            if not chunk:
                break
            now = time.monotonic()
            data = tail + chunk
            self.frames += data.count(b"< frame")
            tail = data[-6:]  # a record's start cut by the read is counted with the next chunk
            if self.first is None:
                self.first = now
            self.last = now
            if self.stop_at is not None and self.frames >= self.stop_at:
                break


def idle_bench(binary, window):
    args = []
    for address in range(208, 218):
        args += ["--hbridge", str(address)]
    proc, port = start_daemon(binary, args)
    try:
        counter = Counter(Client(port))
        counter.start()
        time.sleep(2.0)  # let the modules settle into their cycles
        cpu0, wall0, frames0 = cpu_seconds(proc.pid), time.monotonic(), counter.frames
        time.sleep(window)
        cpu1, wall1, frames1 = cpu_seconds(proc.pid), time.monotonic(), counter.frames
        counter.running = False
    finally:
        stop_daemon(proc)
    share = 100.0 * (cpu1 - cpu0) / (wall1 - wall0)
    rate = (frames1 - frames0) / (wall1 - wall0)
    print(f"idle bench: 10 H-bridge modules, 1 client: {share:.2f} % of one core "
          f"over {wall1 - wall0:.1f} s, {rate:.0f} frames/s to the client")
    return share


def forward_bench(binary, frames):
    proc, port = start_daemon(binary, [])
    try:
        sender, receiver = Client(port), Client(port)
        counter = Counter(receiver, stop_at=frames)
        counter.start()
        records = b"".join(b"< send 18FEF1%02X 8 %02X 11 22 33 44 55 66 77 >" % (i & 0xFF, i & 0xFF)
                           for i in range(frames))
        cpu0, wall0 = cpu_seconds(proc.pid), time.monotonic()
        sender.sock.sendall(records)
        counter.join(60)
        cpu1, wall1 = cpu_seconds(proc.pid), time.monotonic()
    finally:
        stop_daemon(proc)
    if counter.first is None or counter.frames < 2:
        raise SystemExit("no frames forwarded")
    rate = counter.frames / (counter.last - counter.first) if counter.last > counter.first else float("inf")
    share = 100.0 * (cpu1 - cpu0) / (wall1 - wall0)
    print(f"forwarding: {counter.frames} of {frames} frames from one client to the other, "
          f"{rate:.0f} frames/s, daemon at {share:.0f} % of one core")
    return rate


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "..", "build", "bin", "corvel-sim"))
    parser.add_argument("--window", type=float, default=10.0, help="seconds of the idle measurement")
    parser.add_argument("--frames", type=int, default=500000, help="frames of the forwarding run")
    args = parser.parse_args()
    idle_bench(args.bin, args.window)
    forward_bench(args.bin, args.frames)


if __name__ == "__main__":
    sys.exit(main())
