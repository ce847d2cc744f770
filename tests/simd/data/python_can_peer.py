"""python-can's socketcand interface as a peer of corvel-sim (run by corvel_sim_test).

Usage: python_can_peer.py <port> <node address> <H-bridge address>

Waits for a status frame of the H-bridge module (python-can's handshake only survives when the
daemon's replies arrive alone, which a module sending all the time puts to the test), asks the
node for its address claim and waits for it, then sends 0x123 [01 02 03] and waits for the Corvel
client's answer 0x18FF0011 [AA]. Prints what it saw; exits 0 only when all came.
"""
import sys
import time

import can

port, node, module = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
bus = can.Bus(interface="socketcand", host="127.0.0.1", port=port, channel="vcan0")


def wait_for(match, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        msg = bus.recv(timeout=0.5)
        if msg is not None and match(msg):
            return msg
    return None


try:
    status = wait_for(lambda m: m.arbitration_id & 0xFF == module)
    if status is None:
        print("no status from the module")
        sys.exit(1)
    print("status", hex(status.arbitration_id), status.is_extended_id)
    # Request (PGN 59904) for the address claim (PGN 60928) to all, from address 0xF9.
    bus.send(can.Message(arbitration_id=0x18EAFFF9, data=[0x00, 0xEE, 0x00], is_extended_id=True))
    claim = wait_for(lambda m: m.arbitration_id == 0x18EEFF00 | node)
    if claim is None:
        print("no address claim")
        sys.exit(1)
    print("claim", claim.data.hex(), claim.is_extended_id)
    bus.send(can.Message(arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False))
    answer = wait_for(lambda m: m.arbitration_id == 0x18FF0011)
    if answer is None:
        print("no answer")
        sys.exit(1)
    print("answer", answer.data.hex(), answer.is_extended_id)
finally:
    bus.shutdown()
