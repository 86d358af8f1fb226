#!/usr/bin/env python3
"""UDP over IPv6 sockets against the Debian Linux guest. Our kernel runs
uifaddr (em0 gets 2001:db8:1::1/64), which starts usock6 for each case; the
guest runs nc.openbsd, busybox crc32 and utcp's pattern. A stream of
datagrams crosses each way: Linux's nc -6 -u to our dual-stack socket
bound to [::], whose CRC-32 and sender (Linux's address, as a 28-byte
IPv6 socket address) are compared with Linux's; our source to Linux's
nc -6 -u -l, compared with crc32 there. Our datagrams to a closed port of
Linux get Linux's port unreachable; Linux's to a closed port of ours get
ours (nc's probe sees the port closed). An IPv4 datagram from Linux
reaches our [::] socket with its sender v4-mapped, and Linux's IPv4 TCP
connection is accepted by our TCP socket listening on [::], the peer
v4-mapped and the stream's CRC-32 matching crc32's. The socket calls' refusals of a
user program follow (an IPv6-only socket sending or connecting to a
v4-mapped address, port 0, a short address, an address that is not
ours, a TCP connect to a group). tshark finds
every UDP datagram we sent well formed with a right checksum, and our
port unreachable well formed. Our ping6 of Linux goes through a raw
ICMPv6 socket whose filter passes only echo replies; tshark finds our
echo requests' checksums right and their hop limit 64."""
import ipaddress
import os
import re

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, LINUX = "2001:db8:1::1", "2001:db8:1::2"
OURS4, LINUX4 = "10.1.0.1", "10.1.0.2"
# The second entry adds IPv4 to em0.0, whose unit the first made: the
# unit request is refused as existing, so one port counts as set up.
READY = r"^uifaddr: ready 1$"
BYTES = 300000
UTCP_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "user", "bin", "net",
                      "utcp.c")


def spawn(r, args, ready=None, timeout=60):
    return r.spawn("usock6 %s" % args, ready, timeout)


def linux_to_us(b, r, h):
    want = netbench.crc(h.run("utcp pattern %d 21 | crc32" % BYTES, timeout=120))
    spawn(r, "sink 7101 %d 20" % BYTES, r"^usock6: sink 7101 ready")
    # nc sends what it reads, one datagram a read, so each 1200 bytes get
    # an nc of their own: one nc reading a pipe would join two writes that
    # came while it was slow into one datagram, fragmented on the wire,
    # and our kernel takes packets with a fragment header through its
    # option queue, which may hand the datagram to the socket out of turn.
    h.run("utcp pattern %d 21 > /tmp/p.bin" % BYTES, timeout=120)
    h.run("for i in $(seq 0 %d); do dd if=/tmp/p.bin bs=1200 skip=$i count=1 2>/dev/null |"
          " nc.openbsd -6 -u -q 0 %s 7101; done" % (BYTES // 1200 - 1, OURS),
          timeout=600, status=None)
    m = r.expect(r"^usock6: sink 7101 from (\S+) family (\d+) len (\d+) bytes (\d+) "
                 r"datagrams (\d+) crc ([0-9a-f]+)\r?\n", 120)
    b.check(ipaddress.ip_address(m.group(1)) == ipaddress.ip_address(LINUX) and m.group(2) == "28" and m.group(3) == "28",
            "the sender our socket saw: %r" % m.group(0))
    b.check(m.group(4) == str(BYTES) and m.group(5) == str(BYTES // 1200) and
            int(m.group(6), 16) == want,
            "Linux's nc -6 -u to us: %r, crc32 there %x" % (m.group(0), want or 0))


def ipv4_to_our_ipv6_socket(b, r, h):
    """An IPv4 datagram from Linux reaches our socket bound to [::], which
    sees its sender v4-mapped."""
    spawn(r, "sink 7103 9 20", r"^usock6: sink 7103 ready")
    h.run("ping -c 1 -W 5 %s" % OURS4, timeout=60, status=None)
    h.run("printf v4-mapped | nc.openbsd -4 -u -w 2 %s 7103" % OURS4, timeout=60, status=None)
    m = r.expect(r"^usock6: sink 7103 from (\S+) family (\d+) len (\d+) bytes (\d+) "
                 r"datagrams (\d+) crc ([0-9a-f]+)\r?\n", 60)
    b.check(ipaddress.ip_address(m.group(1)) == ipaddress.ip_address("::ffff:" + LINUX4) and
            m.group(2) == "28" and m.group(3) == "28" and m.group(4) == "9",
            "Linux's IPv4 datagram to our [::] socket: %r" % m.group(0))


def tcp_ipv4_accepted(b, r, h):
    """Our TCP socket bound to [::] accepts Linux's IPv4 connection: the
    peer reads v4-mapped and the stream arrives whole."""
    want = netbench.crc(h.run("utcp pattern 200000 31 | crc32", timeout=120))
    spawn(r, "accept 7104 30", r"^usock6: accept 7104 ready")
    h.run("utcp pattern 200000 31 | busybox nc %s 7104" % OURS4, timeout=300, status=None)
    m = r.expect(r"^usock6: accept 7104 from (\S+) family (\d+) len (\d+) bytes (\d+) "
                 r"crc ([0-9a-f]+) error (\d+)\r?\n", 300)
    b.check(ipaddress.ip_address(m.group(1)) == ipaddress.ip_address("::ffff:" + LINUX4) and
            m.group(2) == "28" and m.group(3) == "28" and m.group(4) == "200000" and
            int(m.group(5), 16) == want and m.group(6) == "0",
            "Linux's IPv4 connection to our [::] listener: %r, crc32 there %x" %
            (m.group(0), want or 0))


def us_to_linux(b, r, h):
    h.background("timeout 60 nc.openbsd -6 -u -l 7102 > /tmp/u6.bin", "/tmp/nc6.txt")
    h.run("sleep 1")
    spawn(r, "source %s 7102 %d" % (LINUX, BYTES))
    m = r.expect(r"^usock6: source 7102 bytes (\d+) crc ([0-9a-f]+) error (\d+)\r?\n", 120)
    got = ""
    for _ in range(30):
        got = h.run("wc -c < /tmp/u6.bin", status=None).strip()
        if got == str(BYTES):
            break
        h.run("sleep 1")
    out = h.run("crc32 < /tmp/u6.bin", status=None)
    b.check(m.group(3) == "0" and m.group(1) == str(BYTES) and got == str(BYTES) and
            netbench.crc(out) == int(m.group(2), 16),
            "our source to Linux's nc -6 -u -l: %r, Linux got %s bytes, crc32 %r" %
            (m.group(0), got, out))
    h.run("pkill -f 'nc.openbsd -6 -u -l 7102' ; true", status=None)


def closed_ports(b, r, h):
    # Linux's probe of a port nobody listens on: our port unreachable.
    out = h.run("nc.openbsd -6 -u -z -v -w 2 %s 7199 2>&1; true" % OURS, timeout=60,
                status=None)
    b.check("succeeded" not in out, "nc's probe of our closed port: %r" % out)
    # Ours to Linux: the datagram goes, Linux answers with its own error.
    spawn(r, "source %s 7198 10" % LINUX)
    m = r.expect(r"^usock6: source 7198 bytes (\d+) crc \S+ error (\d+)\r?\n", 60)
    b.check(m.group(1) == "10" and m.group(2) == "0", "our datagram to a closed port: %r" %
            m.group(0))


def our_ping6(b, r):
    """Our echo requests through a raw ICMPv6 socket (the checksum the
    kernel's, at offset 2); Linux's replies pass the socket's filter."""
    spawn(r, "ping %s 5" % LINUX)
    m = r.expect(r"^usock6: ping sent (\d+) got (\d+) other (\d+)\r?\n", 120)
    b.check(m.group(1) == "5" and m.group(2) == "5", "our ping6 of Linux: %r" % m.group(0))


def refusals(b, r):
    spawn(r, "checks")
    want = {"v6only": 0, "sendto-mapped-v6only": 22, "sendto-port0": 49, "connect-short": 22,
            "bind-foreign": 49, "tcp-v6only": 0, "tcp-bind-mapped-v6only": 49,
            "tcp-connect-mapped-v6only": 22, "tcp-connect-group": 47}
    for name, err in want.items():
        m = r.expect(r"^usock6: check %s error (\d+)\r?\n" % re.escape(name), 60)
        b.check(int(m.group(1)) == err, "%s: %r, want error %d" % (name, m.group(0), err))


def udp_well_formed(b, link, mac):
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    rows = frames.decode(link["pcap"], ["frame.number", "udp.checksum.status"],
                         "eth.src == %s && udp && ipv6 && !icmpv6" % mac, timeout=600,
                         prefs=["udp.check_checksum:TRUE"])
    b.check(len(rows) >= BYTES // 1200, "few UDP datagrams of ours in the capture: %d" %
            len(rows))
    wrong = [row for row in rows if row[1] != "1"]
    b.check(not wrong, "UDP datagrams of ours whose checksum tshark rejects: %r" % wrong[:5])
    unreach = frames.decode(link["pcap"], ["icmpv6.type", "icmpv6.code",
                                           "icmpv6.checksum.status"],
                            "eth.src == %s && icmpv6.type == 1" % mac)
    b.check(any(row[1] == "4" and row[2] == "1" for row in unreach),
            "our port unreachable: %r" % unreach)
    echo = frames.decode(link["pcap"], ["icmpv6.checksum.status", "ipv6.hlim"],
                         "eth.src == %s && icmpv6.type == 128" % mac)
    b.check(len(echo) >= 5 and all(row == ["1", "64"] for row in echo),
            "our echo requests (checksum status, hop limit): %r" % echo)


def test_udp6_with_linux(m):
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=[
            (user_program(m, "usock6"),
             "bin/usock6")])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/64 "
                   "uifaddr.1=em0,0,%s/24" % (OURS, OURS4))
        h = b.linux("h1", programs=[UTCP_C])
        link = b.link(r.port(0), h.port(0))
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip -6 addr add %s/64 dev eth0 nodad" % LINUX)
        h.run("ip addr add %s/24 dev eth0" % LINUX4)
        b.check(h.reaches(OURS), "our address never answered Linux's ping")
        linux_to_us(b, r, h)
        us_to_linux(b, r, h)
        ipv4_to_our_ipv6_socket(b, r, h)
        tcp_ipv4_accepted(b, r, h)
        closed_ports(b, r, h)
        our_ping6(b, r)
        refusals(b, r)
        mac = r.port(0).mac
    udp_well_formed(b, link, mac)


if __name__ == "__main__":
    main([test_udp6_with_linux])
