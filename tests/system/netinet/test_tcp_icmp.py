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
- Fragmentation needed from a blind sender, for no connection (MTU 296)
  or quoting a sequence number not in flight (MTU 200), leaves the path
  alone: the stream keeps 1500-byte datagrams, all with don't-fragment.
- Blind resets and SYNs (RFC 5961), on a connection left in the listen
  queue of a listener that holds its first one: an in-window reset off
  rcv_nxt, a SYN left of the window and data acknowledging older than
  any window we offered each draw one challenge ACK and leave the
  connection up; after the peer's FIN its data and FINs are ignored, an
  in-window reset still draws a challenge ACK and only the exact one
  closes it. A burst of 30 forged resets draws 10 challenge ACKs.
- The handshake's ACK is read in the window scale its SYN asked for:
  with shift 7 and window 100, our echo sends 3000 bytes unacknowledged.
tshark finds every segment we sent well formed, with right checksums."""
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import tcpkit  # noqa: E402
from tcpkit import TCP, Conn, data, flags  # noqa: E402
from frames import Ether, IP, Raw  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, WIRE_IP = "10.7.0.1", "10.7.0.2"
WIRE_MAC = "02:00:00:00:77:09"
READY = r"^uifaddr: ready 1$"
ECONNREFUSED = 61
STREAM = 30000
HOLD_PORT, ECHO_PORT = 6010, 6011
# Seconds without an answer that count as none.
QUIET_S = 4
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


def blind_path_mtu(b, r, peer):
    before = tcpkit.tcpstat(r)
    state = {"at": None}

    def on_data(f):
        if state["at"] is None:
            state["at"] = f[TCP].seq
            nobody = IP(src=OURS, dst=WIRE_IP) / TCP(sport=f[TCP].sport, dport=6099,
                                                     seq=f[TCP].seq, flags="A")
            peer.send(icmp_error(peer, IP(bytes(nobody)), 3, 4, 296))
            stale = IP(bytes(f[IP]))
            stale[TCP].seq = (f[TCP].seq + 0x80000000) & M32
            peer.send(icmp_error(peer, stale, 3, 4, 200))
        return None

    source(r, 6005, STREAM)
    segs, got = receive_stream(peer, 6005, 1460, on_data=on_data)
    source_done(b, r, 6005, STREAM, "the stream under blind notices")
    b.check(len(got) == STREAM, "bytes that arrived in order: %d" % len(got))
    sizes = [f[IP].len for f in segs if data(f)]
    b.check(sizes and max(sizes[len(sizes) // 2:]) == 1500,
            "datagram sizes after blind notices: %r" % sizes[-20:])
    df = [f for f in segs if data(f) and not (int(f[IP].flags) & 2)]
    b.check(not df, "data segments without don't-fragment: %d" % len(df))
    d = tcpkit.delta(before, tcpkit.tcpstat(r))
    b.check(d.get("tcps_mturesent", 0) == 0, "counters: %r" % d)


def challenge(c, what, timeout=QUIET_S):
    """The one challenge ACK a forged segment must draw: our snd_nxt, the
    peer's snd_nxt acknowledged, nothing else."""
    got = c.peer.segments(c.sport, timeout)
    ok = len(got) == 1 and flags(got[0]) == "A" and \
        got[0][TCP].ack == c.snd_nxt & M32 and got[0][TCP].seq == c.rcv_nxt & M32
    return None if ok else "%s: %s" % (what, [(flags(f), f[TCP].seq, f[TCP].ack) for f in got])


def blind_resets(b, r, peer):
    tcpkit.utcp(r, "hold", port=HOLD_PORT, seconds=3600)
    first = Conn(peer, HOLD_PORT)
    c = Conn(peer, HOLD_PORT)
    b.check(first.open() and c.open(), "no connections to the holding listener")
    if c.rcv_nxt is None or first.rcv_nxt is None:
        return
    before = tcpkit.tcpstat(r)
    wrong = []
    c.send("R", seq=c.snd_nxt + 100, ack=0)
    wrong.append(challenge(c, "in-window RST"))
    c.send("S", seq=c.snd_nxt - 5, ack=0)
    wrong.append(challenge(c, "SYN left of the window"))
    c.send("PA", ack=(c.rcv_nxt - 100000) & M32, data=b"old")
    wrong.append(challenge(c, "data with an ACK older than any window"))
    if not c.alive():
        wrong.append("the connection went before the peer's FIN")
    # CLOSE_WAIT: what comes after the peer's FIN is ignored.
    c.send("FA")
    c.snd_nxt += 1
    fin_acked = c.expect(lambda f: f[TCP].ack == c.snd_nxt & M32, 20)
    if fin_acked is None:
        wrong.append("our FIN's ACK never came")
    c.send("PA", data=b"late")
    c.send("FA", seq=c.snd_nxt + 4)
    late = [f for f in peer.segments(c.sport, QUIET_S) if after(f[TCP].ack, c.snd_nxt & M32)]
    if late:
        wrong.append("data after the FIN acknowledged: %r" % [f[TCP].ack for f in late])
    c.send("R", seq=c.snd_nxt + 100, ack=0)
    wrong.append(challenge(c, "in-window RST in CLOSE_WAIT"))
    c.send("R", seq=c.snd_nxt, ack=0)
    c.send("PA", seq=c.snd_nxt, data=b"y")
    if not any("R" in flags(f) for f in peer.segments(c.sport, QUIET_S)):
        wrong.append("the exact reset left the connection standing")
    # A burst of forged resets: the connection's budget and no more.
    t0 = time.monotonic()
    for i in range(30):
        first.send("R", seq=first.snd_nxt + 100 + i, ack=0)
    quick = time.monotonic() - t0 < 4
    acks = [f for f in peer.segments(first.sport, QUIET_S) if flags(f) == "A"]
    if quick and len(acks) != 10:
        wrong.append("challenge ACKs of a burst of 30 resets: %d" % len(acks))
    if not first.alive():
        wrong.append("the burst took the first connection down")
    first.reset()
    d = tcpkit.delta(before, tcpkit.tcpstat(r))
    if d.get("tcps_rstack", 0) < 2 or d.get("tcps_synack", 0) != 1:
        wrong.append("counters: %r" % d)
    wrong = [w for w in wrong if w]
    b.check(not wrong, "blind segments: %r" % wrong)


def scaled_handshake(b, r, peer):
    tcpkit.utcp(r, "echo", port=ECHO_PORT)
    c = Conn(peer, ECHO_PORT, window=100)
    if c.syn(options=(("MSS", 1460), ("WScale", 7))) is None:
        b.check(False, "no SYN-ACK from the echo listener")
        return
    c.send("A")
    for _ in range(3):
        c.send("PA", data=bytes(1000))
        c.snd_nxt += 1000
    got = 0
    end = time.monotonic() + 60
    while got < 3000 and time.monotonic() < end:
        f = c.expect(timeout=max(0.1, end - time.monotonic()))
        if f is None:
            break
        got += len(data(f))
    b.check(got == 3000, "bytes echoed into a window of 100 << 7: %d" % got)
    c.send("R", ack=0)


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
        blind_path_mtu(b, r, peer)
        path_mtu(b, r, peer)
        sack_recovery(b, r, peer)
        blind_resets(b, r, peer)
        scaled_handshake(b, r, peer)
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
    sent, beyond = tcpkit.beyond_unscaled(link["pcap"], mac, ECHO_PORT)
    b.check(sent > 0 and beyond > 0, "our echo's %d data segments, %d beyond the peer's "
            "unscaled window field" % (sent, beyond))


if __name__ == "__main__":
    main([test_tcp_icmp])
