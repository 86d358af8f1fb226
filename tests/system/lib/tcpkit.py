"""TCP on the test bench: our kernel's TCP counters and its utcp program,
and a TCP end in the test itself that crafts segments with scapy.

Our kernel runs uifaddr (the ports' addresses and a console command
loop) and starts utcp from it. The utcp command lines the tests use, and
the lines they expect back, are all in UTCP below:

    utcp sink PORT C           accepts C connections, a child reading each to
                               its end: "utcp: sink PORT ready"
    utcp accept PORT N         accepts N connections, reading each to its end
                               before the next: "utcp: accept PORT ready"
    utcp echo PORT             echoes each connection in turn until its EOF
    utcp urgrecv PORT SECS     a listener of backlog 1 that accepts one
                               connection and holds it SECS seconds unread:
                               every later connection stays in its queue
    utcp source HOST PORT N    connects and sends N bytes of its pattern:
                               "utcp: source PORT bytes N crc C ms T error E"
    utcp stats                 "utcp: stats NAME N ..." (the counters of
                               net.inet.tcp.stats that are not 0)

A Peer is the Python end of a link: it answers ARP for its address and
sends and receives TCP segments; a Conn is one connection of it with a
listener of ours, whose sequence numbers it keeps.
"""
import re
import time

import frames
from frames import Ether, ARP, IP, TCP, Raw  # noqa: F401
from systest import user_program

# net.inet.tcp.stats, 94 words in the kernel's order.
TCPSTAT = (
    "tcps_connattempt tcps_accepts tcps_connects tcps_drops tcps_conndrops "
    "tcps_minmssdrops tcps_closed tcps_segstimed tcps_rttupdated tcps_delack "
    "tcps_timeoutdrop tcps_rexmttimeo tcps_persisttimeo tcps_keeptimeo tcps_keepprobe "
    "tcps_keepdrops tcps_sndtotal tcps_sndpack tcps_sndbyte tcps_sndrexmitpack "
    "tcps_sndrexmitbyte tcps_sndrexmitbad tcps_sndacks tcps_sndprobe tcps_sndurg "
    "tcps_sndwinup tcps_sndctrl tcps_rcvtotal tcps_rcvpack tcps_rcvbyte "
    "tcps_rcvbadsum tcps_rcvbadoff tcps_rcvmemdrop tcps_rcvshort tcps_rcvduppack "
    "tcps_rcvdupbyte tcps_rcvpartduppack tcps_rcvpartdupbyte tcps_rcvoopack tcps_rcvoobyte "
    "tcps_rcvpackafterwin tcps_rcvbyteafterwin tcps_rcvafterclose tcps_rcvwinprobe "
    "tcps_rcvdupack tcps_rcvacktoomuch tcps_rcvackpack tcps_rcvackbyte tcps_rcvwinupd "
    "tcps_pawsdrop tcps_predack tcps_preddat tcps_unused52 tcps_cachedrtt "
    "tcps_cachedrttvar tcps_cachedssthresh tcps_usedrtt tcps_usedrttvar "
    "tcps_usedssthresh tcps_persistdrop tcps_badsyn tcps_mturesent tcps_listendrop "
    "tcps_badrst tcps_sc_added tcps_sc_retransmitted tcps_sc_dupsyn tcps_sc_dropped "
    "tcps_sc_completed tcps_sc_bucketoverflow tcps_sc_cacheoverflow tcps_sc_reset "
    "tcps_sc_stale tcps_sc_aborted tcps_sc_badack tcps_sc_unreach tcps_sc_zonefail "
    "tcps_unused77 tcps_sc_recvcookie tcps_unused79 tcps_unused80 "
    "tcps_sack_recovery_episode tcps_sack_rexmits tcps_sack_rexmit_bytes "
    "tcps_sack_rcv_blocks tcps_sack_send_blocks tcps_sack_sboverflow tcps_rstack "
    "tcps_synack tcps_sndrst tcps_addrdrop tcps_icmpignored tcps_authfail "
    "tcps_nokey").split()
assert len(TCPSTAT) == 94

UTCP = {
    "sink": ("sink %(port)d %(conns)d", r"^utcp: sink %(port)d ready"),
    "accept": ("accept %(port)d %(conns)d", r"^utcp: accept %(port)d ready"),
    "echo": ("echo %(port)d", r"^utcp: echo %(port)d ready"),
    "hold": ("urgrecv %(port)d %(seconds)d", r"^utcp: urgrecv %(port)d ready"),
    "source": ("source %(host)s %(port)d %(bytes)d",
               r"^utcp: source %(port)d bytes (\d+) crc ([0-9a-f]+) ms \d+ error (-?\d+)"),
    "stats": ("stats", r"^utcp: stats([^\r\n]*)"),
}


def ask(r, line, pattern, timeout=60):
    """Types a command on uifaddr's console; the match of its answer line."""
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def sysctl(b, r, name, value):
    m = ask(r, "sysctl %s %d" % (name, value),
            r"^uifaddr: (sysctl %s (-?\d+)|refused [^\r\n]*)" % re.escape(name))
    b.check(m.group(2) == str(value), "sysctl %s %d: %r" % (name, value, m.group(0)))


def utcp(r, kind, timeout=60, **args):
    """Starts utcp on our kernel (not waited for) and waits for its ready
    line."""
    cmd, ready = UTCP[kind]
    r.send("spawn /bin/utcp %s\n" % (cmd % args))
    return r.expect((ready % args) + r"\r?\n", timeout)


def tcpstat(r):
    """Our TCP counters by name (those not listed are 0)."""
    cmd, pattern = UTCP["stats"]
    r.send("run /bin/utcp %s\n" % cmd)
    m = r.expect(pattern + r"\r?\n", 60)
    r.expect(r"^uifaddr: run /bin/utcp status \d+\r?\n", 60)
    got = {"tcps_" + k: int(v) for k, v in re.findall(r"(\w+) (\d+)", m.group(1))}
    unknown = set(got) - set(TCPSTAT)
    if unknown:
        raise ValueError("utcp printed counters tcpstat has not: %s" % sorted(unknown))
    return got


def tcp_not_well_formed(pcap, mac, timeout=900):
    """The frames from mac that tshark rejects at Ethernet, IPv4 or TCP.
    Streams are not reassembled, and what tshark's heuristics make of a
    random payload is left out: those guesses are not the sender's
    errors."""
    return frames.not_well_formed(pcap, [mac], timeout=timeout,
                                  prefs=["tcp.desegment_tcp_streams:FALSE"],
                                  layers=("eth", "ethertype", "ip", "tcp"))


def beyond_unscaled(pcap, mac, port, timeout=900):
    """Our data segments from port in the capture, and how many of them
    took our bytes in flight (past the peer's last acknowledgement) beyond
    the peer's last window field read unscaled, by more than the one byte
    a window probe sends: with a window scale in force some must, or the
    scale was not applied."""
    rows = frames.decode(pcap, ["eth.src", "tcp.srcport", "tcp.seq_raw", "tcp.len",
                                "tcp.ack_raw", "tcp.window_size_value", "tcp.flags.syn"],
                         "tcp.port == %d" % port, timeout=timeout,
                         prefs=["tcp.desegment_tcp_streams:FALSE"])
    acked, window, sent, beyond = None, 0, 0, 0
    for src, sport, seq, length, ack, win, syn in rows:
        if syn in ("1", "True"):
            continue
        if src == mac and sport == str(port):
            if acked is not None and int(length or 0) > 0:
                sent += 1
                if (int(seq) + int(length) - acked) & 0xffffffff > window + 1:
                    beyond += 1
        elif sport != str(port):
            acked, window = int(ack), int(win)
    return sent, beyond


def delta(before, after):
    return {k: after.get(k, 0) - before.get(k, 0) for k in TCPSTAT
            if after.get(k, 0) != before.get(k, 0)}


def utcp_file(m):
    """Our utcp binary (built beside the kernel) and its place in the root."""
    return user_program(m, "utcp"), "bin/utcp"


class Peer:
    """The test's own end of a link to one of our ports."""

    def __init__(self, wire, mac, ip, ours_mac, ours_ip):
        self.wire = wire
        self.mac, self.ip = mac, ip
        self.ours_mac, self.ours_ip = ours_mac, ours_ip
        self.next_port = 40000

    def port(self):
        self.next_port += 1
        return self.next_port

    def frame(self, tcp, src=None, dst=None, **ip):
        """Ether/IP/tcp from this end (or from src) to our address."""
        return Ether(src=self.mac, dst=self.ours_mac) / \
            IP(src=src or self.ip, dst=dst or self.ours_ip, **ip) / tcp

    def send(self, pkt):
        frames.send(self.wire, pkt)

    def _answer_arp(self, f):
        if ARP in f and f[ARP].op == 1 and f[ARP].pdst == self.ip:
            self.send(Ether(src=self.mac, dst=f[ARP].hwsrc) /
                      ARP(op=2, hwsrc=self.mac, psrc=self.ip, hwdst=f[ARP].hwsrc,
                          pdst=f[ARP].psrc))
            return True
        return False

    def introduce(self, timeout=60):
        """Asks for our MAC, so that our kernel learns ours as well; True
        when it answered."""
        ask_ = Ether(src=self.mac, dst="ff:ff:ff:ff:ff:ff") / ARP(
            op=1, hwsrc=self.mac, psrc=self.ip, pdst=self.ours_ip)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.send(ask_)
            got = self.recv(lambda f: ARP in f and f[ARP].op == 2 and
                            f[ARP].psrc == self.ours_ip, 3)
            if got is not None:
                return True
        return False

    def recv(self, match, timeout):
        """The first frame for which match holds, answering ARP meanwhile;
        None after timeout seconds."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            f = frames.recv(self.wire, left)
            if f is None:
                return None
            if self._answer_arp(f):
                continue
            if match(f):
                return f

    def segments(self, sport, seconds):
        """Every TCP segment of ours to port sport within seconds."""
        got = []
        end = time.monotonic() + seconds
        while True:
            f = self.recv(lambda f: TCP in f and f[TCP].dport == sport, end - time.monotonic())
            if f is None:
                return got
            got.append(f)

    def segment(self, sport, timeout=20):
        return self.recv(lambda f: TCP in f and f[TCP].dport == sport, timeout)


class Conn:
    """One connection of the Peer with a listener of ours: snd_nxt and
    rcv_nxt as this end sees them."""

    def __init__(self, peer, dport, iss=1000000, window=16384, sport=None):
        self.peer = peer
        self.sport = sport or peer.port()
        self.dport = dport
        self.iss = iss
        self.snd_nxt = iss
        self.rcv_nxt = None
        self.window = window
        self.synack = None

    def tcp(self, flags="A", seq=None, ack=None, window=None, options=(), data=b"", **kw):
        t = TCP(sport=self.sport, dport=self.dport, flags=flags,
                seq=self.snd_nxt if seq is None else seq,
                ack=(self.rcv_nxt or 0) if ack is None else ack,
                window=self.window if window is None else window,
                options=list(options), **kw)
        return self.peer.frame(t / Raw(data) if data else t)

    def send(self, *args, **kw):
        self.peer.send(self.tcp(*args, **kw))

    def syn(self, options=(("MSS", 1460),), timeout=30, **kw):
        """Sends the SYN; the SYN-ACK (or None)."""
        self.send("S", seq=self.iss, ack=0, options=options, **kw)
        self.snd_nxt = self.iss + 1
        self.synack = self.peer.recv(lambda f: TCP in f and f[TCP].dport == self.sport and
                                     int(f[TCP].flags) & 0x12 == 0x12, timeout)
        if self.synack is not None:
            self.rcv_nxt = (self.synack[TCP].seq + 1) & 0xffffffff
        return self.synack

    def open(self, options=(("MSS", 1460),), window=None):
        """The whole handshake; True when our SYN-ACK came."""
        if self.syn(options) is None:
            return False
        self.send("A", window=window)
        return True

    def expect(self, match=lambda f: True, timeout=20):
        return self.peer.recv(lambda f: TCP in f and f[TCP].dport == self.sport and match(f),
                              timeout)

    def alive(self, timeout=30):
        """One byte of data draws an acknowledgement of it: the connection
        still stands."""
        self.send("PA", data=b"x")
        self.snd_nxt += 1
        want = self.snd_nxt & 0xffffffff
        return self.expect(lambda f: int(f[TCP].flags) & 0x14 == 0x10 and
                           f[TCP].ack == want, timeout) is not None

    def reset(self):
        self.send("R", ack=0)


def data(f):
    """A segment's data (not the Ethernet padding behind it)."""
    n = f[IP].len - f[IP].ihl * 4 - f[TCP].dataofs * 4
    return bytes(f[TCP].payload)[:max(0, n)]


def flags(f):
    """A segment's flags as letters, "" for None."""
    return "" if f is None else str(f[TCP].flags)


def options(f):
    """The option kinds of a segment by scapy's names, in order."""
    return [o[0] for o in f[TCP].options]
