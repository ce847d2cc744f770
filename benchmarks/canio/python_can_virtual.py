#!/usr/bin/python3
"""python-can's virtual bus with its Notifier: one thread sends extended 8-byte frames, the
Notifier's thread delivers them to a counting listener. Runs ROUNDS rounds and prints the best as
"<frames> <seconds> <frames/s>". Run with Debian's /usr/bin/python3 (python3-can). Bounded: each
round sends for SEND_SECONDS, then waits at most DRAIN_SECONDS for the receiver to catch up."""
import sys
import threading
import time

import can

SEND_SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 2.0
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
DRAIN_SECONDS = 5.0


class Counter(can.Listener):
    def __init__(self):
        self.count = 0
        self.last = None

    def on_message_received(self, msg):
        self.count += 1
        self.last = time.perf_counter()


def one_round():
    sender = can.Bus(interface="virtual", channel="bench", receive_own_messages=False)
    receiver = can.Bus(interface="virtual", channel="bench", receive_own_messages=False)
    counter = Counter()
    notifier = can.Notifier(receiver, [counter], timeout=0.05)
    sent = 0
    start = time.perf_counter()

    def send():
        nonlocal sent
        end = start + SEND_SECONDS
        i = 0
        while time.perf_counter() < end:
            for _ in range(256):
                msg = can.Message(arbitration_id=0x18FEF100 | (i & 0xFF), is_extended_id=True,
                                  data=(i & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little"))
                sender.send(msg)
                i += 1
            sent = i

    thread = threading.Thread(target=send)
    thread.start()
    thread.join()
    deadline = time.perf_counter() + DRAIN_SECONDS
    while counter.count < sent and time.perf_counter() < deadline:
        time.sleep(0.01)
    notifier.stop()
    elapsed = (counter.last or time.perf_counter()) - start
    sender.shutdown()
    receiver.shutdown()
    return counter.count, elapsed


def main():
    best = max((one_round() for _ in range(ROUNDS)), key=lambda r: r[0] / r[1])
    print("%d %.6f %.1f" % (best[0], best[1], best[0] / best[1]))


if __name__ == "__main__":
    main()
