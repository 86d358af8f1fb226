#!/usr/bin/env python3
"""TCP segment authentication between our own ends: our signed active open
to Linux's TCP_MD5SIG listener (the SYN's options stay within 40 bytes
with the signature), and key-chain authentication (option 101,
HMAC-SHA-1-96) between two of our kernels (10.2.0.1 and 10.2.0.2): a
stream crosses with option 101 on every segment, the time-wait answers
included, and a port whose chain on one side holds another key is
refused with the "wrong AUTH digest" line."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from test_fifo import root_with_program  # noqa: E402
from test_tcp_md5_wire import (BYTES, GOOD_OUT, READY, key, run_ours,  # noqa: E402
                               signed_to_linux, user_files, with_linux)

A, B = "10.2.0.1", "10.2.0.2"


def test_tcp_md5_to_linux(m):
    with_linux(m, [signed_to_linux], GOOD_OUT)


def test_tcp_keychain_between_ours(m):
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=user_files(m))
        ra = b.ours("ra", modules=[img], ports=1, ready=READY,
                    append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % A)
        rb = b.ours("rb", modules=[img], ports=1, ready=READY,
                    append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % B)
        link = b.link(ra.port(0), rb.port(0))
        b.start()
        b.ready()
        # Both sides: chain "bgp" with key 1 in force since 0; port 6001
        # keyed by it. Port 6002's chain differs on the listener's side.
        for r, me, peer, k2 in ((ra, A, B, "chain-two"), (rb, B, A, "not-chain-two")):
            key(b, r, "chain bgp 30")
            key(b, r, "elem bgp 1 0 chain-key-one")
            key(b, r, "sa-chain %s %s 6001 bgp 3" % (me, peer))
            key(b, r, "chain other 0")
            key(b, r, "elem other 5 0 %s" % k2)
            key(b, r, "sa-chain %s %s 6002 other 3" % (me, peer))
        run_ours(rb, "utcp sink 6001", r"^utcp: sink 6001 ready")
        m1 = run_ours(ra, "utcp source %s 6001 %d 3" % (B, BYTES),
                      r"^utcp: source 6001 bytes (\d+) [^\r\n]*error (\d+)", 300)
        m2 = rb.expect(r"^utcp: sink 6001 bytes (\d+) [^\r\n]*error (\d+)\r?\n", 300)
        b.check(m1.group(2) == "0" and m2.group(1) == str(BYTES) and m2.group(2) == "0",
                "key-chain stream: %r / %r" % (m1.group(0), m2.group(0)))
        run_ours(rb, "utcp sink 6002", r"^utcp: sink 6002 ready")
        ra.send("spawn /bin/utcp refused %s 6002\n" % B)
        m = rb.expect(r"tcp_auth_ok: Packet from ([0-9.]+):\d+ wrong AUTH digest\r?\n", 120)
        b.check(m.group(1) == A, "the wrong-AUTH line names the sender: %r" % m.group(0))
    rows = frames.decode(link["pcap"], ["frame.number", "tcp.option_kind"], "tcp.port == 6001",
                         timeout=600)
    b.check(len(rows) > 20, "%d segments of the key-chain connection" % len(rows))
    bare = [row for row in rows if "101" not in row[1].split(",")]
    b.check(not bare, "segments without option 101: %r" % bare[:10])


if __name__ == "__main__":
    main([test_tcp_md5_to_linux, test_tcp_keychain_between_ours])
