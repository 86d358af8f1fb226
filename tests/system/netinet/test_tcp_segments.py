#!/usr/bin/env python3
"""TCP input, one crafted segment at a time. Our kernel runs uifaddr
(em0 10.7.0.1/24) and utcp: a listener that accepts and reads its
connections one at a time (the others wait in its queue, established)
and an echo listener; the test is the other end of em0's link, with scapy. Each case
of the table sends a segment (after a handshake of its own where it
needs a connection) and checks what comes back: nothing, a reset with
the right sequence numbers, a SYN-ACK and its options, an
acknowledgement; the TCP counters the case must raise, by name; and
whether the connection still stands (one byte of data is acknowledged)
or is gone (it draws a reset).

The zero window is held for HOLD seconds, not minutes: the persist timer
backs off to its ceiling well within that, and every probe is answered
with a zero window again; then the window opens and the echoed bytes
arrive. tshark then finds every segment we sent well formed, with right
IPv4 and TCP checksums, and our SYN-ACKs' options as the SYNs asked."""
import sys
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import tcpkit  # noqa: E402
import hostile_load  # noqa: E402
from tcpkit import TCP, Conn, data, flags, options  # noqa: E402
from frames import Ether  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, WIRE_IP = "10.7.0.1", "10.7.0.2"
WIRE_MAC = "02:00:00:00:77:07"
READY = r"^uifaddr: ready 1$"
SINK_PORT, ECHO_PORT, CLOSED_PORT = 5000, 5007, 5999
# The settings cases change that are not 0 by default.
DEFAULTS = {"net.inet.tcp.tcp_rst_syn_ack": 1}
# Seconds without an answer that count as none.
QUIET = 4
# Seconds a zero window is held.
HOLD = 45
BIG = 1000000


def opts(*parts):
    """Raw option bytes, padded with zeros to whole words."""
    raw = b"".join(bytes(p) for p in parts)
    return raw + bytes(-len(raw) % 4)


def with_opts(c, raw, flags_="S", **kw):
    """A segment whose option area is exactly raw."""
    t = c.tcp(flags_, seq=c.iss, ack=0, dataofs=5 + len(raw) // 4, **kw)
    t[TCP].add_payload(raw)
    return t


def bad_sum(pkt):
    good = Ether(bytes(pkt))[TCP].chksum
    pkt[TCP].chksum = good ^ 0x5a5a
    return pkt


# What a case must draw, as a check of the segments that came back (a
# list) against the connection: None when right, else what is wrong.
def none(c, got):
    return None if not got else "answered %s" % [flags(f) for f in got]


def rst_ack(c, got):
    """A reset acknowledging the SYN."""
    want = (c.iss + 1) & 0xffffffff
    if len(got) == 1 and flags(got[0]) == "RA" and got[0][TCP].ack == want:
        return None
    return "not one RST+ACK of %d: %s" % (want, [(flags(f), f[TCP].ack) for f in got])


def rst_at(ack):
    def judge(c, got):
        if len(got) == 1 and flags(got[0]) == "R" and got[0][TCP].seq == ack:
            return None
        return "not one RST at %d: %s" % (ack, [(flags(f), f[TCP].seq) for f in got])
    return judge


def synack(kinds, echo=None):
    """A SYN-ACK of the SYN with exactly these option kinds (and the
    timestamp echo)."""
    def judge(c, got):
        sa = [f for f in got if flags(f) == "SA"]
        if not sa or sa[0][TCP].ack != (c.iss + 1) & 0xffffffff:
            return "no SYN-ACK of the SYN: %s" % [(flags(f), f[TCP].ack) for f in got]
        have = {k for k in options(sa[0]) if k not in ("NOP", "EOL")}
        if have != set(kinds):
            return "SYN-ACK options %s, not %s" % (sa[0][TCP].options, sorted(kinds))
        ts = dict(sa[0][TCP].options).get("Timestamp")
        if echo is not None and (ts is None or ts[1] != echo):
            return "the SYN-ACK echoes %r, not %d" % (ts, echo)
        return None
    return judge


def ack_now(c, got):
    """One acknowledgement at our snd_nxt of the peer's rcv_nxt."""
    acks = [f for f in got if flags(f) == "A"]
    if acks and acks[0][TCP].ack == c.snd_nxt & 0xffffffff and \
            acks[0][TCP].seq == c.rcv_nxt & 0xffffffff and \
            not [f for f in got if int(f[TCP].flags) & 0x04]:
        return None
    return "no ACK %d/%d: %s" % (c.rcv_nxt, c.snd_nxt,
                                 [(flags(f), f[TCP].seq, f[TCP].ack) for f in got])


def same_iss(c, got):
    """Two SYN-ACKs at least (the timer may add its own), all of one ISS."""
    seqs = [f[TCP].seq for f in got if flags(f) == "SA"]
    if len(seqs) >= 2 and set(seqs) == {c.synack[TCP].seq}:
        return None
    return "SYN-ACKs %s" % [(flags(f), f[TCP].seq) for f in got]


def rst_now(c, got):
    if any(flags(f) in ("R", "RA") for f in got):
        return None
    return "no reset: %s" % [flags(f) for f in got]


class Case:
    def __init__(self, name, port, send, answer, counters, sysctls=None, opened=False,
                 after=None, log=None, sport=None):
        self.name = name
        self.port = port
        self.sport = sport          # the segment's own source port, when it has one
        self.send = send            # send(conn) sends the case's segments
        self.answer = answer
        self.counters = counters    # name: exact rise
        self.sysctls = sysctls or {}
        self.opened = opened        # a handshake first
        self.after = after          # "alive", "gone" or None
        self.log = log              # a line the kernel must have logged


def syn(c, **kw):
    c.send("S", seq=c.iss, ack=0, **kw)


def syn_then(second):
    """A SYN, its SYN-ACK taken, then second(c)."""
    def send(c):
        if c.syn(timeout=20) is not None:
            second(c)
    return send


def target(c):
    return hostile_load.Target(c.peer.ours_mac, ip4=OURS, sender_mac=WIRE_MAC,
                               sender_ip4=WIRE_IP, listen=SINK_PORT, closed=CLOSED_PORT)


def shared(name, answer):
    """A case of hostile_load's TCP rows (segments that need no
    connection, which its load test repeats): the row's frame from the
    row's port, its TCP counters."""
    row = hostile_load.by_name([name], hostile_load.TCP_ROWS)[0]
    port = SINK_PORT if "listener" in name or "closed" not in name else CLOSED_PORT
    return Case(name, port, lambda c: c.peer.send(row.build(target(c), 0)[0]), answer,
                {k: v for k, v in row.exact.items() if k.startswith("tcps_")},
                sport=next((k[1] for k in row.answers if k[0] == "tcp"), None))


CASES = [
    # Closed ports. The rows' segments start at sequence number 1000000,
    # a connection's first here.
    shared("SYN to a closed port", rst_ack),
    shared("ACK to a closed port", rst_at(777)),
    shared("RST to a closed port", none),
    Case("blackhole 1: SYN", CLOSED_PORT, syn, none, {},
         sysctls={"net.inet.tcp.blackhole": 1}),
    Case("blackhole 1: ACK", CLOSED_PORT, lambda c: c.send("A", ack=778), rst_at(778),
         {"tcps_sndrst": 1}, sysctls={"net.inet.tcp.blackhole": 1}),
    Case("blackhole 2: ACK", CLOSED_PORT, lambda c: c.send("A", ack=779), none, {},
         sysctls={"net.inet.tcp.blackhole": 2}),
    Case("log_in_vain 1: SYN", CLOSED_PORT, syn, rst_ack, {"tcps_sndrst": 1},
         sysctls={"net.inet.tcp.log_in_vain": 1},
         log="Connection attempt to TCP %s:%d from %s:%%d flags:0x02" % (
             OURS, CLOSED_PORT, WIRE_IP)),
    # Header checks, before any lookup.
    shared("bad TCP checksum", none),
    shared("data offset 4", none),
    shared("data offset past the segment", none),
    Case("SYN+FIN", SINK_PORT, lambda c: c.send("SF", seq=c.iss, ack=0), synack({"MSS"}),
         {"tcps_sc_added": 1}),
    Case("SYN+FIN with drop_synfin", SINK_PORT, lambda c: c.send("SF", seq=c.iss, ack=0),
         none, {}, sysctls={"net.inet.tcp.drop_synfin": 1}),
    shared("SYN from a multicast source", none),
    shared("SYN from our own address and port", none),
    # The listener's SYN cache.
    shared("SYN+ACK to a listener", rst_at(4242)),
    shared("ACK to a listener, no entry", rst_at(4343)),
    Case("duplicate SYN", SINK_PORT, syn_then(lambda c: syn(c)), same_iss,
         {"tcps_sc_dupsyn": 1, "tcps_sc_added": 1}),
    Case("RST in the entry's window", SINK_PORT,
         syn_then(lambda c: c.send("R", seq=c.iss + 1, ack=0)),
         synack({"MSS"}), {"tcps_sc_reset": 1, "tcps_sc_added": 1}),
    Case("RST past the entry's window", SINK_PORT,
         syn_then(lambda c: (c.send("R", seq=c.iss + 1 + BIG, ack=0), c.send("A"))),
         synack({"MSS"}), {"tcps_sc_added": 1, "tcps_sc_completed": 1, "tcps_accepts": 1}),
    # Options of the SYN, as the SYN-ACK shows them.
    Case("SYN without options", SINK_PORT, lambda c: c.peer.send(with_opts(c, b"")),
         synack({"MSS"}), {"tcps_sc_added": 1}),
    Case("SYN with every option", SINK_PORT,
         lambda c: c.peer.send(with_opts(c, opts([2, 4, 3, 232], [1, 3, 3, 7], [4, 2],
                                                 [1, 1, 8, 10], (12345).to_bytes(4, "big"),
                                                 bytes(4)))),
         synack({"MSS", "WScale", "SAckOK", "Timestamp"}, echo=12345), {"tcps_sc_added": 1}),
    Case("end of options before window scale", SINK_PORT,
         lambda c: c.peer.send(with_opts(c, opts([1, 0, 3, 3, 7]))),
         synack({"MSS"}), {"tcps_sc_added": 1}),
    Case("unknown kind skipped", SINK_PORT,
         lambda c: c.peer.send(with_opts(c, opts([30, 6, 9, 9, 9, 9], [3, 3, 7]))),
         synack({"MSS", "WScale"}), {"tcps_sc_added": 1}),
    Case("option length 1 stops parsing", SINK_PORT,
         lambda c: c.peer.send(with_opts(c, opts([3, 1, 4, 2]))),
         synack({"MSS"}), {"tcps_sc_added": 1}),
    Case("option length past the header", SINK_PORT,
         lambda c: c.peer.send(with_opts(c, opts([4, 2, 8, 30, 1, 2, 3, 4]))),
         synack({"MSS", "SAckOK"}), {"tcps_sc_added": 1}),
    Case("MSS of length 3 skipped", SINK_PORT,
         lambda c: c.peer.send(with_opts(c, opts([2, 3, 5, 4, 2]))),
         synack({"MSS", "SAckOK"}), {"tcps_sc_added": 1}),
    Case("SACK blocks in a SYN", SINK_PORT,
         lambda c: c.peer.send(with_opts(c, opts([1, 1, 5, 10], bytes(8)))),
         synack({"MSS"}), {"tcps_sc_added": 1, "tcps_sack_rcv_blocks": 1}),
    # An established connection (accepted or queued).
    Case("RST in the window, not at rcv_nxt", SINK_PORT,
         lambda c: c.send("R", seq=c.snd_nxt + 100, ack=0), none, {"tcps_badrst": 1},
         sysctls={"net.inet.tcp.tcp_rst_syn_ack": 0}, opened=True, after="alive"),
    Case("RST in the window, challenged", SINK_PORT,
         lambda c: c.send("R", seq=c.snd_nxt + 100, ack=0), ack_now, {"tcps_rstack": 1},
         sysctls={"net.inet.tcp.tcp_rst_syn_ack": 1}, opened=True, after="alive"),
    Case("RST at rcv_nxt", SINK_PORT, lambda c: c.send("R", ack=0), none, {"tcps_drops": 1},
         opened=True, after="gone"),
    Case("RST out of the window", SINK_PORT,
         lambda c: c.send("R", seq=c.snd_nxt + BIG, ack=0), none, {}, opened=True,
         after="alive"),
    Case("SYN in the window", SINK_PORT, lambda c: c.send("S", seq=c.snd_nxt + 100, ack=0),
         rst_now, {"tcps_drops": 1}, sysctls={"net.inet.tcp.tcp_rst_syn_ack": 0},
         opened=True, after="gone"),
    Case("SYN in the window, challenged", SINK_PORT,
         lambda c: c.send("S", seq=c.snd_nxt + 100, ack=0), ack_now, {"tcps_synack": 1},
         sysctls={"net.inet.tcp.tcp_rst_syn_ack": 1}, opened=True, after="alive"),
    Case("SYN out of the window", SINK_PORT, lambda c: c.send("S", seq=c.snd_nxt + BIG, ack=0),
         ack_now, {"tcps_rcvpackafterwin": 1}, sysctls={"net.inet.tcp.tcp_rst_syn_ack": 0},
         opened=True, after="alive"),
    Case("SYN out of the window, challenged", SINK_PORT,
         lambda c: c.send("S", seq=c.snd_nxt + BIG, ack=0), ack_now, {"tcps_synack": 1},
         opened=True, after="alive"),
    Case("ACK for unsent data", SINK_PORT, lambda c: c.send("A", ack=c.rcv_nxt + BIG),
         ack_now, {"tcps_rcvacktoomuch": 1}, opened=True, after="alive"),
    Case("data with a bad checksum", SINK_PORT,
         lambda c: c.peer.send(bad_sum(c.tcp("PA", data=b"lost"))), none,
         {"tcps_rcvbadsum": 1}, opened=True, after="alive"),
    Case("data past the window", SINK_PORT,
         lambda c: c.send("PA", seq=c.snd_nxt + BIG, data=b"far"), ack_now,
         {"tcps_rcvpackafterwin": 1}, opened=True, after="alive"),
]


def duplicate_data(c):
    """Four bytes, then the same four again: the second is a duplicate."""
    c.send("PA", data=b"abcd")
    c.snd_nxt += 4
    c.expect(lambda f: f[TCP].ack == c.snd_nxt, 20)
    c.send("PA", seq=c.snd_nxt - 4, data=b"abcd")


CASES.append(Case("duplicate data", SINK_PORT, duplicate_data, ack_now,
                  {"tcps_rcvduppack": 1, "tcps_rcvdupbyte": 4}, opened=True, after="alive"))


def run_case(b, r, peer, case, before):
    """Runs one case; its failures (a list of texts) and the counters after."""
    for name, value in case.sysctls.items():
        tcpkit.sysctl(b, r, name, value)
    c = Conn(peer, case.port, sport=case.sport)
    wrong = []
    begin = r.pos
    if case.opened and not c.open():
        wrong.append("no connection to port %d" % case.port)
    else:
        case.send(c)
        # A SYN-ACK the case took itself is part of its answer.
        got = peer.segments(c.sport, QUIET)
        if c.synack is not None and not case.opened:
            got = [c.synack] + got
        why = case.answer(c, got)
        if why:
            wrong.append(why)
        if case.after == "alive" and not c.alive():
            wrong.append("the connection is gone")
        if case.after == "gone":
            c.send("PA", data=b"y")
            if rst_now(c, peer.segments(c.sport, QUIET)):
                wrong.append("the connection still stands")
        if case.log:
            # The kernel's log lines reach its console.
            want = case.log % c.sport
            if want not in r.text()[begin:]:
                wrong.append("no log line %r" % want)
        # Leave no entry in the SYN cache and no connection behind.
        if c.synack is not None and not case.opened:
            c.send("R", seq=c.iss + 1, ack=0)
        if case.opened:
            c.reset()
    for name in case.sysctls:
        tcpkit.sysctl(b, r, name, DEFAULTS.get(name, 0))
    after = tcpkit.tcpstat(r)
    d = tcpkit.delta(before, after)
    for name, rise in case.counters.items():
        if d.get(name, 0) != rise:
            wrong.append("%s rose by %d, not %d" % (name, d.get(name, 0), rise))
    return wrong, after


def zero_window(b, r, peer):
    """Our echo's answer waits behind a zero window held HOLD seconds, each
    probe answered with the window still shut; then the window opens."""
    before = tcpkit.tcpstat(r)
    c = Conn(peer, ECHO_PORT, window=0)
    if not c.open(window=0):
        return ["no connection to the echo port"]
    c.send("PA", data=b"ping")
    c.snd_nxt += 4
    probes = 0
    end = time.monotonic() + HOLD
    while True:
        f = c.expect(timeout=max(0.1, end - time.monotonic()))
        if f is None:
            break
        if int(f[TCP].flags) & 0x04:
            return ["a reset while the window was shut"]
        # A probe: one byte past the shut window; it is not taken.
        if f[TCP].seq == c.rcv_nxt and len(data(f)) == 1:
            probes += 1
            c.send("A", window=0)
    wrong = []
    if probes < 2:
        wrong.append("%d window probes in %ds" % (probes, HOLD))
    c.window = 16384
    c.send("A")
    echoed = b""
    while len(echoed) < 4:
        f = c.expect(lambda f: len(data(f)) > 0, 30)
        if f is None:
            break
        if f[TCP].seq == (c.rcv_nxt + len(echoed)) & 0xffffffff:
            echoed += data(f)
    if echoed[:4] != b"ping":
        wrong.append("after the window opened the echo sent %r" % echoed)
    d = tcpkit.delta(before, tcpkit.tcpstat(r))
    for name in ("tcps_sndprobe", "tcps_persisttimeo"):
        if d.get(name, 0) < 2:
            wrong.append("%s rose by %d" % (name, d.get(name, 0)))
    if d.get("tcps_persistdrop", 0):
        wrong.append("the zero window dropped the connection")
    c.reset()
    return wrong


def well_formed(b, link, mac):
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "segments we sent that tshark rejects: %r" % bad)
    rows = frames.decode(link["pcap"], ["frame.number", "ip.checksum.status",
                                        "tcp.checksum.status", "tcp.flags.str"],
                         "eth.src == %s && tcp" % mac,
                         prefs=["ip.check_checksum:TRUE", "tcp.check_checksum:TRUE"])
    b.check(len(rows) > len(CASES), "%d TCP segments of ours in the capture" % len(rows))
    wrong = [row for row in rows if row[1:3] != ["1", "1"]]
    b.check(not wrong, "segments of ours whose checksums tshark rejects: %r" % wrong[:10])
    # The SYN-ACK to the SYN with every option carries all four, well formed.
    rows = frames.decode(link["pcap"], ["tcp.options.mss_val", "tcp.options.wscale.shift",
                                        "tcp.options.sack_perm", "tcp.options.timestamp.tsecr"],
                         "eth.src == %s && tcp.flags.syn == 1 && tcp.flags.ack == 1 && "
                         "tcp.options.timestamp.tsecr == 12345" % mac)
    b.check(rows and rows[0][0] and rows[0][1] and rows[0][3] == "12345",
            "our SYN-ACK with every option: %r" % rows)


def test_tcp_segments(m):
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
        tcpkit.utcp(r, "accept", port=SINK_PORT, conns=1000)
        tcpkit.utcp(r, "echo", port=ECHO_PORT)
        before = tcpkit.tcpstat(r)
        failed = []
        for case in CASES:
            wrong, before = run_case(b, r, peer, case, before)
            print("tcp segments: %-40s %s" % (case.name, "; ".join(wrong) or "ok"))
            sys.stdout.flush()
            if wrong:
                failed.append("%s: %s" % (case.name, "; ".join(wrong)))
        wrong = zero_window(b, r, peer)
        print("tcp segments: %-40s %s" % ("zero window held", "; ".join(wrong) or "ok"))
        if wrong:
            failed.append("zero window held: %s" % "; ".join(wrong))
        b.check(not failed, "cases that failed:\n  " + "\n  ".join(failed))
        mac = r.port(0).mac
    well_formed(b, link, mac)


if __name__ == "__main__":
    main([test_tcp_segments])
