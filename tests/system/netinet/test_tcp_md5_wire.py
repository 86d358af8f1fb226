#!/usr/bin/env python3
"""TCP MD5 signatures (RFC 2385) against Linux's own TCP_MD5SIG, as
programs use them.

Our kernel runs uifaddr (em0 gets 10.1.0.1/24); utcpkey installs the
associations through net.key.tcp_sa; utcp is the sink. The Linux guest
runs tcpmd5peer, which sets TCP_MD5SIG on its sockets.
- Linux with the right key connects to our listener and its data arrive.
- Linux with a wrong key, with none where we expect one, and with one where
  we expect none is refused: its connect times out, our console shows
  "wrong", "missing" and "unexpectedly has" MD5 digest lines naming its
  address, and counter 92 (authfail) grows.
- tshark finds option 19 on every segment of the good connection, both
  directions.
- A key-chain association to Linux (which ignores option 101): our SYN
  carries option 101 with the key id in force and an HMAC-SHA-1-96 this test
  recomputes; Linux's unsigned SYN-ACK is refused with the "missing AUTH
  digest" line; a chain with no element in force yet sends nothing (EAUTH)
  and counter 93 grows.
- The test as a blind neighbour, with scapy: a half-open connection
  signed with MD5 ignores the unsigned retransmitted SYN, SYN-ACK, reset
  at the exact sequence and ACK (no answer, counter 92 for each), and its
  signed ACK then completes it. An unsigned half-open connection outlives
  a reset in its window that is not at the exact sequence and a SYN-ACK
  sent to the listener (which draws a reset), and completes."""
import os
import re

from systest import main, built  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import IP, TCP  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, LINUX = "10.1.0.1", "10.1.0.2"
READY = r"^uifaddr: ready 1$"
PEER_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "tcpmd5peer.c")
KEY = "md5-shared-secret"
GOOD_IN, GOOD_OUT, GUARDED, UNKEYED = 5011, 5012, 5013, 5014
BYTES = 200000
CHAIN_PORT, LATER_PORT = 6011, 6012


def user_files(m):
    user = built(m, "user")
    return [(os.path.join(user, p), "bin/" + p) for p in ("utcp", "utcpkey")]


def run_ours(r, args, pattern, timeout=60):
    r.send("spawn /bin/%s\n" % args)
    return r.expect(pattern + r"\r?\n", timeout)


def key(b, r, args):
    op = args.split()[0]
    m = run_ours(r, "utcpkey " + args, r"^utcpkey: %s error (\d+)" % re.escape(op))
    b.check(m.group(1) == "0", "utcpkey %s: %r" % (args, m.group(0)))


def authfail(r):
    # The spawn's own line may land inside utcp's.
    r.send("spawn /bin/utcp stats authfail nokey\n")
    m = r.expect(r" authfail (\d+) nokey \d+\r?\n", 60)
    return int(m.group(1))


def signed_to_us(b, r, h):
    key(b, r, "md5 %s %s %d %s" % (OURS, LINUX, GOOD_IN, KEY))
    run_ours(r, "utcp sink %d" % GOOD_IN, r"^utcp: sink %d ready" % GOOD_IN)
    out = h.run("tcpmd5peer send %s %d %s %d 60" % (OURS, GOOD_IN, KEY, BYTES), timeout=300,
                status=None)
    m = r.expect(r"^utcp: sink %d bytes (\d+) [^\r\n]*error (\d+)\r?\n" % GOOD_IN, 300)
    b.check("sent %d error 0" % BYTES in out and m.group(1) == str(BYTES) and
            m.group(2) == "0", "Linux's signed stream to us: %r / %r" % (out, m.group(0)))


def signed_to_linux(b, r, h):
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


def option19_everywhere(b, link, port):
    rows = frames.decode(link["pcap"], ["frame.number", "tcp.srcport", "tcp.dstport",
                                        "tcp.option_kind"], "tcp.port == %d" % port,
                         timeout=600)
    b.check(len(rows) > 20, "%d segments of the signed connection" % len(rows))
    unsigned = [row for row in rows if "19" not in row[3].split(",")]
    b.check(not unsigned, "segments without option 19: %r" % unsigned[:10])


def with_linux(m, steps, port):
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
        for step in steps:
            step(b, r, h)
    if port is not None:
        option19_everywhere(b, link, port)
    return link


def test_tcp_md5_from_linux(m):
    with_linux(m, [signed_to_us, refused], GOOD_IN)


def our_auth_syns(pcap, port):
    """Our SYNs to port: (IP source, destination, TCP bytes) each."""
    from scapy.all import rdpcap, IP, TCP
    out = []
    for pkt in rdpcap(pcap):
        if IP in pkt and TCP in pkt and pkt[TCP].dport == port and pkt[TCP].flags & 0x02:
            ip = pkt[IP]
            raw = bytes(ip)[ip.ihl * 4:ip.len]
            out.append((ip.src, ip.dst, raw))
    return out


def mac_ok(src, dst, tcp, keys):
    """Whether the option-101 MAC of a segment is HMAC-SHA-1-96 of the
    pseudo-header, the header with checksum and MAC zeroed, and the data,
    under the key of its key id."""
    import hashlib
    import hmac
    import socket
    import struct
    hlen = (tcp[12] >> 4) * 4
    b = bytearray(tcp)
    b[16:18] = b"\0\0"
    i, keyid, mac = 20, None, None
    while i < hlen:
        kind = b[i]
        if kind == 0:
            break
        if kind == 1:
            i += 1
            continue
        olen = b[i + 1]
        if kind == 101:
            keyid, mac = b[i + 2], bytes(b[i + 3:i + olen])
            b[i + 3:i + olen] = bytes(olen - 3)
        i += olen
    if keyid not in keys:
        return False, keyid
    ph = socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack("!BBH", 0, 6, len(tcp))
    want = hmac.new(keys[keyid].encode(), ph + bytes(b), hashlib.sha1).digest()[:12]
    return want == mac, keyid


def keychain_to_linux(b, r, h):
    """Linux ignores option 101: our SYN carries it with the key in force
    (id 1, a MAC tshark and this test check), and Linux's unsigned SYN-ACK
    is refused as missing it. A chain with no element in force yet sends
    nothing: EAUTH and counter 93."""
    key(b, r, "chain bgp 30")
    key(b, r, "elem bgp 1 0 chain-key-one")
    key(b, r, "elem bgp 2 4000000000 chain-key-two")
    key(b, r, "sa-chain %s %s %d bgp 3" % (OURS, LINUX, CHAIN_PORT))
    key(b, r, "chain later 0")
    key(b, r, "elem later 7 4000000000 not-yet")
    key(b, r, "sa-chain %s %s %d later 3" % (OURS, LINUX, LATER_PORT))
    h.run("(busybox nc -l -p %d > /dev/null 2>&1 < /dev/null &)" % CHAIN_PORT)
    h.run("sleep 1")
    r.send("spawn /bin/utcp source %s %d 1000 1\n" % (LINUX, CHAIN_PORT))
    m = r.expect(r"tcp_auth_ok: Packet from ([0-9.]+):%d missing AUTH digest\r?\n" %
                 CHAIN_PORT, 120)
    b.check(m.group(1) == LINUX, "the missing-AUTH line names Linux: %r" % m.group(0))
    before = nokey(r)
    m = run_ours(r, "utcp source %s %d 1000 1" % (LINUX, LATER_PORT),
                 r"^utcp: source %d bytes (\d+) [^\r\n]*error (\d+)" % LATER_PORT, 120)
    b.check(m.group(2) == "80", "no element in force: %r" % m.group(0))
    b.check(nokey(r) > before, "counter 93 grows")


def nokey(r):
    r.send("spawn /bin/utcp stats authfail nokey\n")
    m = r.expect(r" authfail \d+ nokey (\d+)\r?\n", 60)
    return int(m.group(1))


def test_tcp_keychain_option_to_linux(m):
    link = with_linux(m, [keychain_to_linux], None)
    syns = our_auth_syns(link["pcap"], CHAIN_PORT)
    assert syns, "no SYN of ours to port %d in the capture" % CHAIN_PORT
    for src, dst, tcp in syns:
        ok, keyid = mac_ok(src, dst, tcp, {1: "chain-key-one", 2: "chain-key-two"})
        assert ok and keyid == 1, "SYN MAC key id %r right %r" % (keyid, ok)
    rows = frames.decode(link["pcap"], ["frame.number", "tcp.option_kind"],
                         "tcp.dstport == %d && ip.src == %s" % (CHAIN_PORT, OURS))
    bare = [row for row in rows if "101" not in row[1].split(",")]
    assert rows and not bare, "our segments without option 101: %r" % bare[:10]


WIRE_IP, WIRE_MAC = "10.1.0.3", "02:00:00:00:77:13"
SIGNED_HALF, PLAIN_HALF = 5015, 5016
QUIET = 4


def md5_signed(f, secret):
    """The frame with an RFC 2385 signature under secret behind its
    options: pseudo-header, the fixed header with a zero checksum, the
    data, the key."""
    import hashlib
    import socket
    import struct
    t = f[TCP]
    t.options = list(t.options) + [("NOP", None), ("NOP", None), (19, bytes(16))]
    t.chksum = None
    t.dataofs = None
    raw = bytes(f[TCP])
    hl = (raw[12] >> 4) * 4
    ph = socket.inet_aton(f[IP].src) + socket.inet_aton(f[IP].dst) + \
        struct.pack("!BBH", 0, 6, len(raw))
    head = raw[:16] + b"\0\0" + raw[18:20]
    t.options = t.options[:-1] + [(19, hashlib.md5(ph + head + raw[hl:] + secret.encode())
                                   .digest())]
    return f


def send_as(c, secret, flags, **kw):
    f = c.tcp(flags, **kw)
    c.peer.send(md5_signed(f, secret) if secret else f)


def synack_to(c, timeout):
    return c.expect(lambda f: int(f[TCP].flags) & 0x12 == 0x12, timeout)


def answers(peer, c):
    """What the connection's port hears within QUIET seconds, less the
    SYN-ACKs the entry's timer sends again on its own."""
    import tcpkit
    return [tcpkit.flags(f) + " %d" % f[TCP].seq for f in peer.segments(c.sport, QUIET)
            if tcpkit.flags(f) != "SA"]


def half_open_signed(b, r, peer):
    """Every later segment of a signed half-open connection must be signed:
    unsigned, each is dropped unanswered and counted, and the entry is
    still there for the signed ACK. (The entry lives 45 seconds.)"""
    import tcpkit
    key(b, r, "md5 %s %s %d %s" % (OURS, WIRE_IP, SIGNED_HALF, KEY))
    tcpkit.utcp(r, "sink", port=SIGNED_HALF, conns=4)
    before = tcpkit.tcpstat(r)
    c = tcpkit.Conn(peer, SIGNED_HALF, iss=3000000)
    send_as(c, KEY, "S", seq=c.iss, ack=0, options=[("MSS", 1460)])
    c.snd_nxt = c.iss + 1
    got = synack_to(c, 30)
    b.check(got is not None and "MD5" in tcpkit.options(got),
            "no signed SYN-ACK to the signed SYN: %r" % got)
    if got is None:
        return
    c.rcv_nxt = (got[TCP].seq + 1) & 0xffffffff
    send_as(c, None, "S", seq=c.iss, ack=0, options=[("MSS", 1460)])
    send_as(c, None, "SA", seq=c.iss + 1, ack=4242)
    send_as(c, None, "R", seq=c.iss + 1, ack=0)
    send_as(c, None, "A")
    heard = answers(peer, c)
    b.check(not heard, "unsigned segments of a signed entry drew %r" % heard)
    mid = tcpkit.tcpstat(r)
    d = tcpkit.delta(before, mid)
    b.check(d.get("tcps_authfail", 0) == 4 and d.get("tcps_sc_completed", 0) == 0 and
            d.get("tcps_sc_reset", 0) == 0 and d.get("tcps_sc_dupsyn", 0) == 0 and
            d.get("tcps_sc_badack", 0) == 0 and d.get("tcps_sndrst", 0) == 0,
            "unsigned segments of a signed entry: counters %r" % d)
    send_as(c, KEY, "A")
    answers(peer, c)
    d = tcpkit.delta(mid, tcpkit.tcpstat(r))
    b.check(d.get("tcps_sc_completed", 0) == 1 and d.get("tcps_authfail", 0) == 0,
            "the signed ACK after them: counters %r" % d)
    send_as(c, KEY, "R", ack=0)


def half_open_plain(b, r, peer):
    """A blind reset must hit the entry's sequence exactly, and a SYN-ACK
    sent to the listener leaves the entry."""
    import tcpkit
    tcpkit.utcp(r, "sink", port=PLAIN_HALF, conns=4)
    before = tcpkit.tcpstat(r)
    c = tcpkit.Conn(peer, PLAIN_HALF, iss=4000000)
    b.check(c.syn() is not None, "no SYN-ACK")
    c.send("R", seq=c.iss + 1 + 100, ack=0)
    heard = answers(peer, c)
    b.check(not heard, "the reset in the window drew %r" % heard)
    c.send("SA", seq=c.iss + 1, ack=4343)
    heard = answers(peer, c)
    b.check(heard == ["R 4343"], "the SYN-ACK to the listener drew %r, not a reset at 4343"
            % heard)
    c.send("A")
    answers(peer, c)
    d = tcpkit.delta(before, tcpkit.tcpstat(r))
    b.check(d.get("tcps_sc_reset", 0) == 0 and d.get("tcps_badrst", 0) == 1 and
            d.get("tcps_sc_badack", 0) == 1 and d.get("tcps_sc_completed", 0) == 1,
            "a blind reset and SYN-ACK on a plain entry: counters %r" % d)
    c.reset()


def test_tcp_half_open_from_scapy(m):
    import tcpkit
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=user_files(m))
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % OURS)
        w = b.wire("w1")
        b.link(r.port(0), w)
        b.start()
        b.ready()
        peer = tcpkit.Peer(w, WIRE_MAC, WIRE_IP, r.port(0).mac, OURS)
        b.check(peer.introduce(), "our kernel does not answer ARP")
        half_open_signed(b, r, peer)
        half_open_plain(b, r, peer)


if __name__ == "__main__":
    main([test_tcp_md5_from_linux, test_tcp_keychain_option_to_linux,
          test_tcp_half_open_from_scapy])
