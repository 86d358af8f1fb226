"""A lossy relay between two QEMU ports: the bench links each to a Wire
of the test, and the relay copies frames between the two Wires, dropping,
duplicating and reordering TCP segments that carry data by a table drawn
from a seed. Everything else (ARP, handshakes, bare acknowledgements)
passes untouched, so that a transfer always completes and only data
recovery is exercised.

    a, z = b.wire("ra"), b.wire("rz")
    b.link(r.port(0), a); b.link(h.port(0), z)
    b.start()
    with Relay(a, z, seed=7) as relay:
        ...                              # transfers
    relay.done["a>z"]                   # {"drop": 12, "dup": 9, ...}
"""
import random
import struct
import threading
import time

ACTIONS = ("pass", "drop", "dup", "hold")


def table(seed, size=512, drop=0.03, dup=0.02, hold=0.03):
    """The actions for successive data segments, repeated past size."""
    rnd = random.Random(seed)
    out = []
    for _ in range(size):
        x = rnd.random()
        out.append("drop" if x < drop else "dup" if x < drop + dup else
                   "hold" if x < drop + dup + hold else "pass")
    return out


def carries_data(frame):
    """An IPv4 TCP segment with data (untagged Ethernet)."""
    if len(frame) < 54 or frame[12:14] != b"\x08\x00" or frame[23] != 6:
        return False
    ihl = (frame[14] & 0x0f) * 4
    total = struct.unpack("!H", frame[16:18])[0]
    if len(frame) < 14 + ihl + 20:
        return False
    off = (frame[14 + ihl + 12] >> 4) * 4
    return total - ihl - off > 0


class Relay:
    # A held segment goes out after the next one, or after this long.
    HOLD_SECONDS = 0.05

    def __init__(self, a, z, seed):
        self.ends = {"a>z": (a, z), "z>a": (z, a)}
        self.tables = {"a>z": table(seed), "z>a": table(seed + 1)}
        self.done = {k: dict.fromkeys(ACTIONS, 0) for k in self.ends}
        self.stop = False
        self.threads = []

    def _run(self, way):
        src, dst = self.ends[way]
        acts, done = self.tables[way], self.done[way]
        n = 0
        held, since = None, 0.0
        while not self.stop:
            frame = src.recv(0.02)
            if held is not None and (frame is not None or
                                     time.monotonic() - since > self.HOLD_SECONDS):
                if frame is not None:
                    dst.send(frame)
                    frame = None
                dst.send(held)
                held = None
            if frame is None:
                continue
            if not carries_data(frame):
                dst.send(frame)
                continue
            act = acts[n % len(acts)]
            n += 1
            done[act] += 1
            if act == "pass":
                dst.send(frame)
            elif act == "dup":
                dst.send(frame)
                dst.send(frame)
            elif act == "hold":
                held, since = frame, time.monotonic()

    def __enter__(self):
        for way in self.ends:
            t = threading.Thread(target=self._run, args=(way,), daemon=True)
            t.start()
            self.threads.append(t)
        return self

    def __exit__(self, *exc):
        self.stop = True
        for t in self.threads:
            t.join(2)
        return False
