#!/usr/bin/env python3
"""TCP output and its answers to ICMP errors, on the wire. Our kernel runs
uifaddr (em0 10.7.0.1/24) and utcp; the test is the other end of em0's
link, with scapy: a host that receives our connections itself.

- An ICMP notice about a connection nobody has is counted as ignored.
- Our SYN carries MSS 1460, window scale, SACK permitted and timestamps;
  answered with ICMP port unreachable, the connect fails at once with
  ECONNREFUSED (icmp_may_rst), long before the SYN would time out.
- ICMP fragmentation needed with a next-hop MTU of 1000, quoting a data
  segment in flight, makes every later segment fit 1000 bytes; the
  stream arrives whole.
- A lost segment acknowledged around with SACK blocks is sent again from
  the scoreboard; the stream arrives whole.
tshark finds every segment we sent well formed, with right checksums."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import tcpkit  # noqa: E402
from tcpkit import TCP, data, flags  # noqa: E402
from frames import Ether, IP, Raw  # noqa: E402
from test_fifo import root_with_program  # noqa: E402

OURS, WIRE_IP = "10.7.0.1", "10.7.0.2"
WIRE_MAC = "02:00:00:00:77:09"
READY = r"^uifaddr: ready 1$"
ECONNREFUSED = 61
STREAM = 30000
M32 = 0xffffffff


def after(a, b):
    """a is after b in sequence space."""
    return a != b and ((a - b) & M32) < 0x80000000


def icmp_error(peer, quoted, type_, code, mtu=0):
    """An ICMP error from the peer quoting our datagram's header and the
    first 8 bytes behind it."""
    q = bytes(quoted[IP])[:quoted[IP].ihl * 4 + 8]
    body = bytearray([type_, code, 0, 0, 0, 0, mtu >> 8, mtu & 0xff]) + q
    s = sum((body[i] << 8) + (body[i + 1] if i + 1 < len(body) else 0)
            for i in range(0, len(body), 2))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    body[2], body[3] = (~s >> 8) & 0xff, ~s & 0xff
    return Ether(src=peer.mac, dst=peer.ours_mac) / \
        IP(src=peer.ip, dst=peer.ours_ip, proto=1) / Raw(bytes(body))


def our_syn(peer, port, timeout=60):
    return peer.recv(lambda f: TCP in f and f[TCP].dport == port and
                     flags(f) == "S", timeout)


def unknown_connection(b, r, peer):
    before = tcpkit.tcpstat(r)
    fake = IP(src=OURS, dst=WIRE_IP) / TCP(sport=1234, dport=6002, seq=77, flags="S")
    peer.send(icmp_error(peer, IP(bytes(fake)), 3, 3))
    time.sleep(2)
    d = tcpkit.delta(before, tcpkit.tcpstat(r))
    b.check(d.get("tcps_icmpignored") == 1, "a notice for no connection: %r" % d)


def refused_by_icmp(b, r, peer):
    r.send("spawn /bin/utcp refused %s 6001\n" % WIRE_IP)
    syn = our_syn(peer, 6001)
    b.check(syn is not None, "no SYN of ours")
    if syn is None:
        return
    opts = dict((o[0], o[1]) for o in syn[TCP].options)
    b.check(opts.get("MSS") == 1460 and "WScale" in opts and "SAckOK" in opts and
            "Timestamp" in opts, "our SYN's options: %r" % syn[TCP].options)
    t0 = time.monotonic()
    peer.send(icmp_error(peer, syn, 3, 3))
    m = r.expect(r"^utcp: refused 6001 error (-?\d+)\r?\n", 30)
    b.check(int(m.group(1)) == ECONNREFUSED and time.monotonic() - t0 < 20,
            "the connect after port unreachable: %r" % m.group(0))


def receive_stream(peer, port, mss, sack=False, on_data=None, seconds=300):
    """Accepts our connection to port and reads it to its FIN,
    acknowledging what arrived in order (with SACK blocks for what came
    beyond when sack); on_data(frame) may return "drop" to lose a
    segment. Returns our segments as they came, and the bytes in order."""
    syn = our_syn(peer, port)
    if syn is None:
        return [], b""
    ours, irs, iss = syn[TCP].sport, syn[TCP].seq, 700000

    def send(fl, seq, ack, options=()):
        peer.send(Ether(src=peer.mac, dst=peer.ours_mac) /
                  IP(src=peer.ip, dst=peer.ours_ip) /
                  TCP(sport=port, dport=ours, flags=fl, seq=seq, ack=ack, window=65535,
                      options=list(options)))

    synack_opts = [("MSS", mss)] + ([("SAckOK", b"")] if sack else [])
    send("SA", iss, (irs + 1) & M32, synack_opts)
    rcv_nxt = (irs + 1) & M32
    stream = bytearray()
    held = {}		# out-of-order data by sequence number
    recent = []		# SACK blocks, most recent first
    segs = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        f = peer.recv(lambda f: TCP in f and f[TCP].dport == port and f[TCP].sport == ours,
                      end - time.monotonic())
        if f is None:
            break
        segs.append(f)
        d, seq, fin = data(f), f[TCP].seq, "F" in flags(f)
        if on_data is not None and d and on_data(f) == "drop":
            continue
        if seq == rcv_nxt:
            stream += d
            rcv_nxt = (rcv_nxt + len(d)) & M32
            while rcv_nxt in held:
                piece = held.pop(rcv_nxt)
                stream += piece
                rcv_nxt = (rcv_nxt + len(piece)) & M32
            recent = [(l, h) for (l, h) in recent if after(l, rcv_nxt)]
            if fin:
                rcv_nxt = (rcv_nxt + 1) & M32
                send("FA", (iss + 1) & M32, rcv_nxt)
                break
        elif d and after(seq, rcv_nxt):
            held[seq] = d
            lo, hi = seq, (seq + len(d)) & M32

            def off(x):
                return (x - rcv_nxt) & M32
            for (l, h) in list(recent):
                if off(lo) <= off(h) and off(hi) >= off(l):
                    recent.remove((l, h))
                    lo, hi = min(l, lo, key=off), max(h, hi, key=off)
            recent.insert(0, (lo, hi))
        blocks = recent[:3] if sack else []
        opts = [("SAck", tuple(x for blk in blocks for x in blk))] if blocks else []
        send("A", (iss + 1) & M32, rcv_nxt, opts)
    return segs, bytes(stream)


def source(r, port, n):
    r.send("spawn /bin/utcp source %s %d %d\n" % (WIRE_IP, port, n))


def source_done(b, r, port, n, what):
    m = r.expect(r"^utcp: source %d bytes (\d+) crc [0-9a-f]+ ms \d+ error (-?\d+)\r?\n" % port, 120)
    b.check(m.group(1) == str(n) and m.group(2) == "0", "%s: %r" % (what, m.group(0)))


def path_mtu(b, r, peer):
    before = tcpkit.tcpstat(r)
    state = {"sent": False, "at": None}

    def on_data(f):
        if not state["sent"] and len(data(f)) > 1000 - 40:
            state["sent"], state["at"] = True, f[TCP].seq
            peer.send(icmp_error(peer, f, 3, 4, 1000))
            return "drop"
        return None

    source(r, 6003, STREAM)
    segs, got = receive_stream(peer, 6003, 1460, on_data=on_data)
    source_done(b, r, 6003, STREAM, "the stream under a lowered MTU")
    b.check(len(got) == STREAM, "bytes that arrived in order: %d" % len(got))
    b.check(state["sent"], "no segment of ours was larger than 960 bytes")
    # From the segment sent again on: every datagram within the new MTU.
    at = [k for k, f in enumerate(segs) if f[TCP].seq == state["at"] and data(f)]
    later = [f[IP].len for f in segs[at[1]:]] if len(at) >= 2 else []
    b.check(later and max(later) <= 1000, "datagram sizes after the notice: %r" % later[:20])
    df = [f for f in segs if data(f) and not (int(f[IP].flags) & 2)]
    b.check(not df, "data segments without don't-fragment: %d" % len(df))
    d = tcpkit.delta(before, tcpkit.tcpstat(r))
    b.check(d.get("tcps_mturesent", 0) >= 1, "counters: %r" % d)


def sack_recovery(b, r, peer):
    before = tcpkit.tcpstat(r)
    state = {"lost": None, "seen": 0}

    def on_data(f):
        # The third data segment is lost once.
        state["seen"] += 1
        if state["lost"] is None and state["seen"] == 3:
            state["lost"] = f[TCP].seq
            return "drop"
        return None

    source(r, 6004, STREAM)
    segs, got = receive_stream(peer, 6004, 1000, sack=True, on_data=on_data)
    source_done(b, r, 6004, STREAM, "the stream with a lost segment")
    b.check(len(got) == STREAM, "bytes in order: %d" % len(got))
    b.check(state["lost"] is not None, "no segment was lost")
    again = [f for f in segs if state["lost"] is not None and f[TCP].seq == state["lost"]]
    b.check(len(again) >= 2, "the lost segment was not sent again")
    d = tcpkit.delta(before, tcpkit.tcpstat(r))
    b.check(d.get("tcps_sack_rexmits", 0) >= 1 and d.get("tcps_sack_recovery_episode", 0) >= 1,
            "counters: %r" % d)


def test_tcp_icmp(m):
    with netbench.Bench(m, bound=1500) as b:
        img = root_with_program(m, "uifaddr", files=[tcpkit.utcp_file(m)])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % OURS)
        w = b.wire("w1")
        link = b.link(r.port(0), w)
        b.start()
        b.ready()
        peer = tcpkit.Peer(w, WIRE_MAC, WIRE_IP, r.port(0).mac, OURS)
        b.check(peer.introduce(), "our kernel does not answer ARP")
        unknown_connection(b, r, peer)
        refused_by_icmp(b, r, peer)
        path_mtu(b, r, peer)
        sack_recovery(b, r, peer)
        mac = r.port(0).mac
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames of ours tshark finds malformed: %r" % bad[:10])
    rows = frames.decode(link["pcap"], ["frame.number", "ip.checksum.status",
                                        "tcp.checksum.status"],
                         "eth.src == %s && tcp" % mac,
                         prefs=("ip.check_checksum:TRUE", "tcp.check_checksum:TRUE"))
    wrong = [r for r in rows if r[1:] != ["1", "1"]]
    b.check(rows and not wrong, "our TCP segments whose checksums tshark rejects: %r of %d"
            % (wrong[:10], len(rows)))


if __name__ == "__main__":
    main([test_tcp_icmp])
