#!/usr/bin/env python3
"""Raw IPv4 sockets from a user program. Our kernel runs uping, which
sets an IPv4 address on em0 (a Debian Linux guest behind it), on em1 (a
Python end of a link) and 127.0.0.1 on the loopback device, and answers
commands on the console. Its ping through a raw ICMP socket gets the
guest's replies, in sizes that fragment too, and tshark finds the echo
requests well formed with right checksums; its ping to 127.0.0.1 gets
our own replies; a protocol-253 datagram whose header uping built itself
reaches the wire with that header's bytes (our source filled in), and a
total length past the bytes sent is refused; a process of user 1000 is
refused a raw socket; and with option 105 (receive all) set, a
protocol-253 packet with TTL 1 on its way through us is delivered to the
socket instead of being forwarded. Router-alert packets take the options
path, whose processor is not in this tree: they are not tested here."""
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, IP, Raw  # noqa: E402

OURS, H1 = "10.1.0.1", "10.1.0.2"
OURS_W, WIRE_IP = "10.3.0.1", "10.3.0.2"
WIRE_MAC = "02:00:00:00:77:02"
APPEND = "uping.0=em0,0,%s/24 uping.1=em1,0,%s/24 uping.2=lo0,0,127.0.0.1/8" % (OURS, OURS_W)
READY = r"^uping: ready 3$"
PAYLOAD = b"quilmar raw 253"


def ask(r, line, pattern, timeout=120):
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def ping(b, r, dst, count, size):
    """Our ping: a line per reply, then the summary, every request answered."""
    begin = r.pos
    m = ask(r, "ping %s %d %d" % (dst, count, size),
            r"^uping: (\d+) transmitted, (\d+) received", 60 + 10 * count)
    out = r.text()[begin:m.start()]
    b.check(int(m.group(1)) == count and int(m.group(2)) == count,
            "ping %s -s %d: %s transmitted, %s received:\n%s" % (dst, size, m.group(1),
                                                              m.group(2), out))
    seqs = [int(s) for s in re.findall(r"^uping: \d+ bytes from %s: icmp_seq=(\d+) ttl=\d+"
                                       % re.escape(dst), out, re.M)]
    b.check(seqs == list(range(1, count + 1)), "ping %s: reply lines %r" % (dst, out))
    sizes = {int(s) for s in re.findall(r"^uping: (\d+) bytes from", out, re.M)}
    b.check(sizes == {size + 8}, "ping %s -s %d: reply sizes %r" % (dst, size, sizes))


def header_included(b, r):
    m = ask(r, "hdrincl %s" % H1, r"^uping: hdrincl (sent (\d+) opt (\d+)|errno (\d+))")
    b.check(m.group(2) == str(20 + len(PAYLOAD)) and m.group(3) == "8",
            "header-included send: %r" % m.group(0))
    m = r.expect(r"^uping: hdrincl long (-?\d+) errno (\d+)\r?\n", 60)
    b.check(m.group(1) == "-1" and m.group(2) == "22",
            "a total length past the bytes sent: %r" % m.group(0))


def unprivileged(b, r):
    m = ask(r, "unpriv", r"^uping: (unpriv|setuid|fork) errno (\d+)")
    b.check(m.group(1) == "unpriv" and m.group(2) in ("1", "13"),
            "a raw socket for user 1000: %r" % m.group(0))


def receive_all(b, r, w):
    """A TTL-1 packet of protocol 253 through us to the guest's address is
    delivered to the receive-all socket, not forwarded."""
    m = ask(r, "recvall 253 90", r"^uping: recvall (opt (\d+)|option errno (\d+))")
    b.check(m.group(2) == "2048", "option 105 read back: %r" % m.group(0))
    transit = Ether(src=WIRE_MAC, dst=r.port(1).mac) / \
        IP(src=WIRE_IP, dst=H1, ttl=1, proto=253, id=0x3131) / Raw(b"through us")
    got = None
    for _ in range(10):
        frames.send(w, transit)
        try:
            got = r.expect(r"^uping: recvall (got (\S+) (\S+) proto (\d+) ttl (\d+)|timeout)"
                           r"\r?\n", 8)
            break
        except Exception:  # not yet: our ARP for the wire may still be pending
            continue
    b.check(got is not None and got.group(2) == WIRE_IP and got.group(3) == H1 and
            got.group(4) == "253" and got.group(5) == "1",
            "the receive-all socket's packet: %r" % (got and got.group(0)))


def our_datagram_on_the_wire(b, link, mac):
    rows = frames.decode(link["pcap"], ["ip.src", "ip.dst", "ip.dsfield", "ip.id", "ip.ttl",
                                        "ip.checksum.status", "data.data"],
                         "eth.src == %s && ip.proto == 253" % mac,
                         prefs=["ip.check_checksum:TRUE"])
    want = [OURS, H1, "0x28", "0x4242", "33", "1", PAYLOAD.hex()]
    b.check(any([f.split(",")[0] for f in row] == want or
                (row[:2] == want[:2] and row[2] in ("0x28", "0x00000028", "40") and
                 row[3] in ("0x4242", "0x00004242", "16962") and row[4:] == want[4:])
                for row in rows),
            "our header-included datagram on the wire: %r" % rows)


def our_icmp_well_formed(b, link, mac):
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    icmp = frames.icmp_checksums(link["pcap"], [mac])
    requests = [row for row in icmp if row[1] == "8"]
    b.check(requests and all(row[2:] == ("1", "1") for row in requests),
            "our echo requests (frame, type, IPv4, ICMP checksum status): %r" % icmp)


def test_raw_sockets_on_the_wire(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uping", ports=2, append=APPEND, ready=READY)
        h1 = b.linux("h1")
        w = b.wire("w1")
        link = b.link(r.port(0), h1.port(0))
        b.link(r.port(1), w)
        b.start()
        b.ready()
        h1.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % H1)
        ping(b, r, "127.0.0.1", 3, 56)
        # Our own packets wait for a neighbour the receive path learnt:
        # the guest speaks first.
        h1.run("ping -c 1 -W 5 %s" % OURS, timeout=60, status=None)
        for size, count in ((56, 4), (1472, 2), (4000, 2)):
            ping(b, r, H1, count, size)
        header_included(b, r)
        unprivileged(b, r)
        receive_all(b, r, w)
        mac = r.port(0).mac
    our_datagram_on_the_wire(b, link, mac)
    our_icmp_well_formed(b, link, mac)


if __name__ == "__main__":
    main([test_raw_sockets_on_the_wire])
