"""The test PIC of the replay benchmark (bench/pfe/pic_replay_bench.py),
run in the bench's network namespace: it connects to TCP port 6234 at
HOST, identifies itself as a card (type 21, subtype 1) asking for every
ifstate type of every slot and the route messages, then asks for its
resynchronisation (type 21, subtype 9) and counts every unit it is handed,
decoding the route messages as the test engine does. Its lines:

    pic: connected
    pic: resync T0
    pic: handed N units M messages adds A prefixes P faults F last T1 bytes B
    pic: routes N fingerprint FP

T0 and T1 are the host's monotonic clock (the bench's engine reads the
same one); it ends once QUIET seconds passed without a unit after the
first one, or at BOUND seconds. Usage: pic_replay_peer.py HOST TYPE INDEX
QUIET BOUND. The last line is the count and order-free fingerprint of
the IPv4 host routes of 10/8 in table 0 it holds (pfe_engine's
RouteState.fingerprint, as the engine's and the kernel's self-test's)."""
import os
import select
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "system", "lib"))
import pfe_engine as P  # noqa: E402

PORT = 6234
CLASS_PIC = 2


def message(mtype, subtype, payload):
    """A card's message: type, subtype, length and two zero bytes."""
    return struct.pack("!HHHBB", mtype, subtype, len(payload), 0, 0) + payload


def main():
    host, ptype, index = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    quiet, bound = float(sys.argv[4]), float(sys.argv[5])
    info = P.peer_info_with_rules(ptype, index, P.route_rules(), pclass=CLASS_PIC)
    s = socket.create_connection((host, PORT), timeout=60)
    s.sendall(P.ipc_unit(message(21, 1, info)))
    print("pic: connected", flush=True)
    t0 = time.monotonic()
    s.sendall(P.ipc_unit(message(21, 9, struct.pack("!II", ptype, index))))
    print("pic: resync %.6f" % t0, flush=True)
    s.setblocking(False)
    stream, units, msgs, last, total = b"", 0, 0, None, 0
    state = P.RouteState()
    end = t0 + bound
    while True:
        now = time.monotonic()
        if now > end or (last is not None and now - last > quiet):
            break
        r, _, _ = select.select([s], [], [], 0.2)
        if not r:
            continue
        try:
            data = s.recv(1 << 16)
        except BlockingIOError:
            continue
        except ConnectionResetError:
            data = b""
        if not data:
            break
        total += len(data)
        stream += data
        got = []
        while len(stream) >= 8:
            ulen = struct.unpack("!H", stream[4:6])[0]
            if len(stream) < 8 + ulen:
                break
            got.append(stream[:8 + ulen])
            stream = stream[8 + ulen:]
        if got:
            last = time.monotonic()
            units += len(got)
            msgs += sum(len(P.parse_unit(u) or ()) for u in got)
            state.apply_records(state_records(state, got))
    print("pic: handed %d units %d messages adds %d prefixes %d faults %d last %.6f bytes %d"
          % (units, msgs, state.counts.get(P.PREFIX_ADD, 0), len(state.prefixes),
             len(state.faults), last if last is not None else -1.0, total), flush=True)
    print("pic: routes %d fingerprint %#x" % state.fingerprint(), flush=True)
    s.close()


def state_records(state, got):
    """RouteState applies a connection's whole record list from where it
    left off; the card hands it only what came now."""
    state.seen = 0
    return got


if __name__ == "__main__":
    main()
