#!/usr/bin/python3
"""Whole-process measurement of Corvel running the demo bench (`make run`): the program in
console mode with `-e "bench demo"` (a simulated H-bridge module and boot-loader device on vcan0,
and the demo's CAN bus receiving their frames), idle at the prompt, then the same with the
console monitor showing every frame. CPU use over a window, as a share of one core, from
/proc/<pid>/stat (user + system time of all its threads).

    benchmarks/bench/bench_demo_load.py [--bin build/bin/corvel] [--window 10]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def measure(binary, window, lines):
    with tempfile.TemporaryDirectory() as home:
        proc = subprocess.Popen([binary, "-c", "-Z", "-e", "bench demo"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, HOME=home))
        try:
            proc.stdin.write(lines.encode())
            proc.stdin.flush()
            time.sleep(1.0)  # start-up and the first frames are not part of the figure
            start = cpu_seconds(proc.pid)
            time.sleep(window)
            used = cpu_seconds(proc.pid) - start
        finally:
            proc.stdin.write(b"quit\n")
            proc.stdin.close()
            proc.wait(timeout=30)
    return 100.0 * used / window


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/bin/corvel")
    parser.add_argument("--window", type=float, default=10.0)
    args = parser.parse_args()
    idle = measure(args.bin, args.window, "")
    print(f"demo bench, idle console:      {idle:5.2f} % of one core")
    monitored = measure(args.bin, args.window, "can monitor on\n")
    print(f"demo bench, monitor on:        {monitored:5.2f} % of one core")
    return 0


if __name__ == "__main__":
    sys.exit(main())
