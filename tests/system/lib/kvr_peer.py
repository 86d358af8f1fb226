#!/usr/bin/env python3
"""The outside peer of a replicated session, run by the host's own stack
inside the bench's namespace. With tcp it accepts one connection on PORT and
streams 32-bit big-endian counters to it (CHUNK bytes every PERIOD
seconds) while it checks that what it reads is the same counter stream
from 0, so a byte lost, doubled or reordered on the way shows as "bad".
It stops sending when the file STOP appears, reads on until the other end
half-closes, and prints one line of JSON: bytes sent, bytes read, the
first bad position (or -1), whether the connection was reset, and the
socket's error. With udp it answers each datagram on PORT with the next
word of its own counter stream, checks that the datagrams it gets carry
the other end's stream word by word, and prints the same line once STOP
appears. With echo (the benchmark's peer) it sends every connection's
bytes back. Lines of progress go to standard error.

    kvr_peer.py tcp|udp|echo ADDR PORT STOP [CHUNK PERIOD]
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


def udp(addr, port, stop):
    import os
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((addr, port))
    s.settimeout(0.5)
    print("kvr_peer: listening", file=sys.stderr, flush=True)
    state = {"sent": 0, "read": 0, "bad": -1, "reset": False, "error": None, "eof": False}
    while not os.path.exists(stop):
        try:
            b, who = s.recvfrom(2048)
        except socket.timeout:
            continue
        if state["bad"] < 0 and b != counters(state["read"], len(b)):
            state["bad"] = state["read"]
        state["read"] += len(b)
        s.sendto(counters(state["sent"], 4), who)
        state["sent"] += 4
    print(json.dumps(state), flush=True)


def echo(addr, port):
    """Every connection's bytes back to it, one connection at a time."""
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind((addr, port))
    ls.listen(4)
    print("kvr_peer: listening", file=sys.stderr, flush=True)
    while True:
        s, _ = ls.accept()
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                s.sendall(b)
        except OSError:
            pass
        s.close()


def main():
    proto, addr, port, stop = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    if proto == "echo":
        echo(addr, port)
        return
    chunk = int(sys.argv[5]) if len(sys.argv) > 5 else 256
    period = float(sys.argv[6]) if len(sys.argv) > 6 else 0.05
    if proto == "udp":
        udp(addr, port, stop)
        return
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
