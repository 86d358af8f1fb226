#!/usr/bin/env python3
"""The outside peer of a replicated session, run by the host's own TCP
inside the bench's namespace: it accepts one connection on PORT and
streams 32-bit big-endian counters to it (CHUNK bytes every PERIOD
seconds) while it checks that what it reads is the same counter stream
from 0, so a byte lost, doubled or reordered on the way shows as "bad".
It stops sending when the file STOP appears, reads on until the other end
half-closes, and prints one line of JSON: bytes sent, bytes read, the
first bad position (or -1), whether the connection was reset, and the
socket's error. Lines of progress go to standard error.

    kvr_peer.py ADDR PORT STOP [CHUNK PERIOD]
"""
import json
import socket
import struct
import sys
import threading
import time


def counters(pos, n):
    """n bytes of the stream from byte pos."""
    first = pos // 4
    words = b"".join(struct.pack("!I", w & 0xffffffff) for w in range(first, first + n // 4 + 2))
    off = pos - first * 4
    return words[off:off + n]


def main():
    addr, port, stop = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    chunk = int(sys.argv[4]) if len(sys.argv) > 4 else 256
    period = float(sys.argv[5]) if len(sys.argv) > 5 else 0.05
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind((addr, port))
    ls.listen(1)
    print("kvr_peer: listening", file=sys.stderr, flush=True)
    s, who = ls.accept()
    print("kvr_peer: accepted %s:%d" % who, file=sys.stderr, flush=True)
    state = {"sent": 0, "read": 0, "bad": -1, "reset": False, "error": None, "eof": False}

    def sender():
        import os
        try:
            while not os.path.exists(stop):
                s.sendall(counters(state["sent"], chunk))
                state["sent"] += chunk
                time.sleep(period)
        except OSError as e:
            state["error"] = str(e)
            state["reset"] = state["reset"] or isinstance(e, ConnectionResetError)

    t = threading.Thread(target=sender, daemon=True)
    t.start()
    last = time.time()
    try:
        while True:
            b = s.recv(65536)
            if not b:
                state["eof"] = True
                break
            if state["bad"] < 0 and b != counters(state["read"], len(b)):
                want = counters(state["read"], len(b))
                i = next(i for i in range(len(b)) if b[i] != want[i])
                state["bad"] = state["read"] + i
            state["read"] += len(b)
            if time.time() - last > 5:
                last = time.time()
                print("kvr_peer: sent %d read %d" % (state["sent"], state["read"]),
                      file=sys.stderr, flush=True)
    except OSError as e:
        state["error"] = str(e)
        state["reset"] = isinstance(e, ConnectionResetError)
    t.join(5)
    print(json.dumps(state), flush=True)


if __name__ == "__main__":
    main()
