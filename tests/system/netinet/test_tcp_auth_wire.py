#!/usr/bin/env python3
"""TCP segment authentication between our own ends: our signed active open
to Linux's TCP_MD5SIG listener (the SYN's options stay within 40 bytes
with the signature), and key-chain authentication (option 101,
HMAC-SHA-1-96) between two of our kernels (10.2.0.1 and 10.2.0.2): a
stream crosses with option 101 on every segment, the time-wait answers
included, and a port whose chain on one side holds another key is
refused with the "wrong AUTH digest" line. And the time-wait record of a
signed connection against a scapy end that signs as Linux would: our
active close leaves the record, which neither an unsigned SYN ends nor
unsigned data draws an ACK from; signed data draws a signed ACK, and a
signed SYN ends it (the port then answers with a reset)."""

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402
from netinet.test_tcp_md5_wire import (BYTES, GOOD_OUT, KEY, QUIET, READY, key,  # noqa: E402
                               md5_signed, run_ours, signed_to_linux, user_files,
                               with_linux)
import tcpkit  # noqa: E402
from tcpkit import TCP  # noqa: E402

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


OURS_TW, WIRE_TW, WIRE_TW_MAC = "10.3.0.1", "10.3.0.2", "02:00:00:00:77:14"
TW_PORT = 5021


def signed_server(b, peer):
    """Answers our signed active open to TW_PORT, takes its data and FIN,
    and closes its side: our end is left in TIME_WAIT. Our port and both
    next sequence numbers (ours, the scapy end's)."""
    syn = peer.recv(lambda f: TCP in f and f[TCP].dport == TW_PORT and
                    tcpkit.flags(f) == "S", 120)
    b.check(syn is not None and "MD5" in tcpkit.options(syn), "our signed SYN: %r" % syn)
    if syn is None:
        return None
    port, ours = syn[TCP].sport, (syn[TCP].seq + 1) & 0xffffffff
    mine = 7000000

    def send(flags, seq, ack, data=b""):
        t = TCP(sport=TW_PORT, dport=port, flags=flags, seq=seq, ack=ack, window=16384,
                options=[("MSS", 1460)] if "S" in flags else [])
        peer.send(md5_signed(peer.frame(t / tcpkit.Raw(data) if data else t), KEY))

    send("SA", mine, ours)
    mine += 1
    fin = False
    while not fin:
        f = peer.recv(lambda f: TCP in f and f[TCP].sport == port, 60)
        b.check(f is not None, "our data and FIN did not come")
        if f is None:
            return None
        b.check("MD5" in tcpkit.options(f), "an unsigned segment of ours: %r" % f)
        if f[TCP].seq == ours:
            ours = (ours + len(tcpkit.data(f))) & 0xffffffff
            if int(f[TCP].flags) & 0x01:
                ours = (ours + 1) & 0xffffffff
                fin = True
        send("A", mine, ours)
    send("FA", mine, ours)
    mine += 1
    last = peer.recv(lambda f: TCP in f and f[TCP].sport == port and f[TCP].ack == mine, 30)
    b.check(last is not None, "our ACK of the FIN did not come")
    return port, ours, mine


def time_wait_signed(b, r, peer):
    key(b, r, "md5 %s %s %d %s" % (OURS_TW, WIRE_TW, TW_PORT, KEY))
    r.send("spawn /bin/utcp source %s %d 100 1\n" % (WIRE_TW, TW_PORT))
    got = signed_server(b, peer)
    if got is None:
        return
    port, ours, mine = got
    before = tcpkit.tcpstat(r)

    def seg(flags, seq, data=b"", signed=False):
        t = TCP(sport=TW_PORT, dport=port, flags=flags, seq=seq, ack=ours, window=16384)
        f = peer.frame(t / tcpkit.Raw(data) if data else t)
        peer.send(md5_signed(f, KEY) if signed else f)
        return [(tcpkit.flags(f), "MD5" in tcpkit.options(f))
                for f in peer.segments(TW_PORT, QUIET) if f[TCP].sport == port]

    heard = seg("S", mine + 100000)
    b.check(not heard, "an unsigned SYN drew %r" % heard)
    heard = seg("PA", mine, b"late")
    b.check(not heard, "unsigned data drew %r" % heard)
    heard = seg("PA", mine, b"late", signed=True)
    b.check(heard == [("A", True)], "signed data drew %r, not a signed ACK" % heard)
    d = tcpkit.delta(before, tcpkit.tcpstat(r))
    b.check(d.get("tcps_authfail", 0) == 2, "the record's counters: %r" % d)
    heard = seg("S", mine + 200000, signed=True)
    b.check(heard and heard[0][0] in ("R", "RA"),
            "a signed SYN after the record: %r (no record, no listener: a reset)" % heard)


def test_tcp_md5_time_wait_from_scapy(m):
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=user_files(m))
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % OURS_TW)
        w = b.wire("w1")
        b.link(r.port(0), w)
        b.start()
        b.ready()
        peer = tcpkit.Peer(w, WIRE_TW_MAC, WIRE_TW, r.port(0).mac, OURS_TW)
        b.check(peer.introduce(), "our kernel does not answer ARP")
        time_wait_signed(b, r, peer)


if __name__ == "__main__":
    main([test_tcp_md5_to_linux, test_tcp_keychain_between_ours,
          test_tcp_md5_time_wait_from_scapy])
