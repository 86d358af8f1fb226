#!/usr/bin/env python3
"""TCP MD5 signatures (RFC 2385) against Linux's own TCP_MD5SIG, and
key-chain authentication between two of our kernels, as programs use them.

Our kernel runs uifaddr (em0 gets 10.1.0.1/24); utcpkey installs the
associations through net.key.tcp_sa; utcp is the sink and the source. The
Linux guest runs tcpmd5peer, which sets TCP_MD5SIG on its sockets.
- Linux with the right key connects to our listener and its data arrive;
  we connect to Linux's listener with the right key and ours arrive.
- Linux with a wrong key, with none where we expect one, and with one where
  we expect none is refused: its connect times out, our console shows
  "wrong", "missing" and "unexpectedly has" MD5 digest lines naming its
  address, and counter 92 (authfail) grows.
- tshark finds option 19 on every segment of the two good connections,
  both directions.
Then two of our kernels (10.2.0.1 and 10.2.0.2) share a key chain with
HMAC-SHA-1-96: a stream crosses with option 101 on every segment; a second
port whose chain on one side holds another key is refused with the
"wrong AUTH digest" line."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from test_fifo import root_with_program  # noqa: E402

OURS, LINUX = "10.1.0.1", "10.1.0.2"
A, B = "10.2.0.1", "10.2.0.2"
READY = r"^uifaddr: ready 1$"
PEER_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers", "tcpmd5peer.c")
KEY = "md5-shared-secret"
GOOD_IN, GOOD_OUT, GUARDED, UNKEYED = 5011, 5012, 5013, 5014
BYTES = 200000


def user_files(m):
    user = os.path.join(os.path.dirname(os.path.abspath(m.kernel)), "user")
    return [(os.path.join(user, p), "bin/" + p) for p in ("utcp", "utcpkey")]


def run_ours(r, args, pattern, timeout=60):
    r.send("spawn /bin/%s\n" % args)
    return r.expect(pattern + r"\r?\n", timeout)


def key(b, r, args):
    op = args.split()[0]
    m = run_ours(r, "utcpkey " + args, r"^utcpkey: %s error (\d+)" % re.escape(op))
    b.check(m.group(1) == "0", "utcpkey %s: %r" % (args, m.group(0)))


def authfail(r):
    m = run_ours(r, "utcp stats authfail nokey", r"^utcp: stats([^\r\n]*)")
    v = dict(re.findall(r" (\w+) (\d+)", m.group(1)))
    return int(v.get("authfail", -1))


def good_connections(b, r, h):
    key(b, r, "md5 %s %s %d %s" % (OURS, LINUX, GOOD_IN, KEY))
    run_ours(r, "utcp sink %d" % GOOD_IN, r"^utcp: sink %d ready" % GOOD_IN)
    out = h.run("tcpmd5peer send %s %d %s %d 60" % (OURS, GOOD_IN, KEY, BYTES), timeout=300,
                status=None)
    m = r.expect(r"^utcp: sink %d bytes (\d+) [^\r\n]*error (\d+)\r?\n" % GOOD_IN, 300)
    b.check("sent %d error 0" % BYTES in out and m.group(1) == str(BYTES) and
            m.group(2) == "0", "Linux's signed stream to us: %r / %r" % (out, m.group(0)))

    # The SPI of our active open is the foreign (listening) port.
    key(b, r, "md5 %s %s %d %s" % (OURS, LINUX, GOOD_OUT, KEY))
    h.run("(tcpmd5peer recv %d %s %s 120 > /tmp/r.txt 2>&1 < /dev/null &)" %
          (GOOD_OUT, OURS, KEY))
    h.run("for i in $(seq 30); do grep -q ready /tmp/r.txt && break; sleep 1; done")
    m = run_ours(r, "utcp source %s %d %d 5" % (LINUX, GOOD_OUT, BYTES),
                 r"^utcp: source %d bytes (\d+) [^\r\n]*error (\d+)" % GOOD_OUT, 300)
    h.run("for i in $(seq 60); do grep -q bytes /tmp/r.txt && break; sleep 1; done",
          timeout=120)
    out = h.run("cat /tmp/r.txt")
    b.check(m.group(2) == "0" and "recv %d bytes %d error 0" % (GOOD_OUT, BYTES) in out,
            "our signed stream to Linux: %r / %r" % (m.group(0), out))


def refused(b, r, h):
    before = authfail(r)
    key(b, r, "md5 %s %s %d %s" % (OURS, LINUX, GUARDED, KEY))
    run_ours(r, "utcp sink %d" % GUARDED, r"^utcp: sink %d ready" % GUARDED)
    run_ours(r, "utcp sink %d" % UNKEYED, r"^utcp: sink %d ready" % UNKEYED)
    cases = [(GUARDED, "not-the-key", "wrong"), (GUARDED, "-", "missing"),
             (UNKEYED, KEY, "unexpectedly has")]
    for port, k, what in cases:
        out = h.run("tcpmd5peer send %s %d %s 1000 6" % (OURS, port, k), timeout=120,
                    status=None)
        b.check("sent 0 error 110" in out, "Linux with key %s to port %d: %r" %
                (k, port, out))
        m = r.expect(r"tcp_auth_ok: Packet from ([0-9.]+):\d+ %s MD5 digest\r?\n" % what, 60)
        b.check(m.group(1) == LINUX, "the %s line names the sender: %r" % (what, m.group(0)))
    after = authfail(r)
    b.check(after >= before + 3, "authfail from %d to %d" % (before, after))


def option19_everywhere(b, link):
    rows = frames.decode(link["pcap"], ["frame.number", "tcp.srcport", "tcp.dstport",
                                        "tcp.option_kind"],
                         "tcp.port == %d || tcp.port == %d" % (GOOD_IN, GOOD_OUT), timeout=600)
    b.check(len(rows) > 20, "%d segments of the signed connections" % len(rows))
    unsigned = [row for row in rows if "19" not in row[3].split(",")]
    b.check(not unsigned, "segments without option 19: %r" % unsigned[:10])


def test_tcp_md5_with_linux(m):
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=user_files(m))
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % OURS)
        h = b.linux("h1", programs=[PEER_C], ports=1)
        link = b.link(r.port(0), h.port(0))
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % LINUX)
        h.run("ping -c 1 -W 5 %s" % OURS, timeout=60, status=None)
        good_connections(b, r, h)
        refused(b, r, h)
    option19_everywhere(b, link)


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
    main([test_tcp_md5_with_linux, test_tcp_keychain_between_ours])
