#!/usr/bin/env python3
"""UDP on the wire against the Debian Linux guest. Our kernel runs
uifaddr (em0 gets 10.1.0.1/24), which starts uudp for each case; the
guest runs nc and uudp built for Linux. Datagrams cross both
ways with nc; each side sends 10^4 numbered datagrams of sizes 1 to 65507
(most fragmented above the MTU, every size class present) and the other
side counts and checks every one; our echo program answers Linux's nc;
a port nobody listens on is refused with ICMP port unreachable both ways
(Linux's sockets see "Connection refused", its nc's probe a closed port);
our first datagram to a neighbour that never spoke to us waits for ARP
and arrives; a socket bound to route table 1 (em1's family is in it) gets what arrives
in that table and nothing that arrives in table 0; tshark finds every UDP datagram
we sent well formed with a right checksum (the quotes in our ICMP
errors aside)."""
import os
import re

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, LINUX = "10.1.0.1", "10.1.0.2"
# em1's family in route table 1, the Linux guest's eth1 beside it.
OURS_T1, LINUX_T1 = "10.5.0.1", "10.5.0.2"
READY = r"^uifaddr: ready 2$"
COUNT = 10000
UUDP_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "user", "bin", "net",
                      "uudp.c")
# Every size class of uudp: 1-3, up to one frame, a few fragments, many,
# up to the largest datagram.
CLASSES = 5


def spawn(r, args, ready=None, timeout=60):
    return r.spawn("uudp %s" % args, ready, timeout)


def first_contact(b, r, h):
    """Before the guest has sent us anything: our datagram waits for the
    neighbour's address and then goes."""
    h.run("nc.openbsd -u -l 7003 > /tmp/first.txt 2>&1 < /dev/null &")
    h.run("sleep 1")
    spawn(r, "sendto %s 7003 first-contact" % LINUX)
    r.expect(r"^uudp: sendto 7003 sent 14 error 0\r?\n", 60)
    out = h.wait_file("/tmp/first.txt", "first-contact", 30)
    b.check("first-contact" in out, "our first datagram to the guest: %r" % out)
    h.run("kill %1 2>/dev/null; true", status=None)


def nc_both_ways(b, r, h):
    spawn(r, "recvone 7001 120", r"^uudp: recvone 7001 ready")
    h.run("echo hello-from-linux | nc.openbsd -u -w 2 %s 7001" % OURS, timeout=60, status=None)
    m = r.expect(r"^uudp: recvone 7001 from ([0-9.]+):\d+ len (\d+) text (\S*)\r?\n", 60)
    b.check(m.group(1) == LINUX and m.group(3) == "hello-from-linux" and m.group(2) == "16",
            "nc to our uudp: %r" % m.group(0))
    h.run("nc.openbsd -u -l 7002 > /tmp/nc.txt 2>&1 < /dev/null &")
    h.run("sleep 1")
    spawn(r, "sendto %s 7002 hello-from-ours" % LINUX)
    r.expect(r"^uudp: sendto 7002 sent 16 error 0\r?\n", 60)
    out = h.wait_file("/tmp/nc.txt", "hello-from-ours", 30)
    b.check("hello-from-ours" in out, "nc -l -u got %r" % out)
    h.run("kill %1 2>/dev/null; true", status=None)


def echo_answers(b, r, h):
    spawn(r, "echo 7", r"^uudp: echo 7 ready")
    out = h.run("echo ping-our-echo | nc.openbsd -u -w 3 %s 7" % OURS, timeout=60, status=None)
    b.check("ping-our-echo" in out, "our echo to nc: %r" % out)
    # A connected socket of Linux's gets its datagram back (no error).
    out = h.run("uudp refused %s 7" % OURS, timeout=60, status=None)
    b.check(re.search(r"uudp: refused 7 error 0", out), "our echo to uudp: %r" % out)


def refused(b, r, h):
    out = h.run("uudp refused %s 7998" % OURS, timeout=60, status=None)
    b.check("uudp: refused 7998 error 111" in out, "Linux's uudp to a closed port: %r" % out)
    # nc's UDP probe writes to the port until its socket reports the
    # refusal the port unreachable left there: status 1, where the port of
    # our echo program is reported open.
    out = h.run("nc.openbsd -z -v -u -w 3 %s 7999 2>&1; echo nc status $?" % OURS,
                timeout=60, status=None)
    b.check(out.endswith("nc status 1") and "succeeded" not in out,
            "nc to a closed port: %r" % out)
    out = h.run("nc.openbsd -z -v -u -w 3 %s 7 2>&1; echo nc status $?" % OURS,
                timeout=60, status=None)
    b.check(out.endswith("nc status 0") and "succeeded" in out, "nc to our echo: %r" % out)
    spawn(r, "refused %s 7997" % LINUX)
    m = r.expect(r"^uudp: refused 7997 error (\d+)\r?\n", 60)
    b.check(m.group(1) == "61", "our uudp to Linux's closed port: error %s" % m.group(1))


def table_binding(b, r, h):
    """A socket in table 1: traffic of table 0 finds no socket (refused),
    traffic of table 1 reaches it."""
    spawn(r, "recvone 7100 120 1", r"^uudp: recvone 7100 ready")
    out = h.run("uudp refused %s 7100" % OURS, timeout=60, status=None)
    b.check("uudp: refused 7100 error 111" in out,
            "a datagram of table 0 to the table-1 socket's port: %r" % out)
    h.run("echo table-one | nc.openbsd -u -w 2 %s 7100" % OURS_T1, timeout=60, status=None)
    m = r.expect(r"^uudp: recvone 7100 (from ([0-9.]+):\d+ len \d+ text (\S*)|timeout)\r?\n",
                 180)
    b.check(m.group(2) == LINUX_T1 and m.group(3) == "table-one",
            "the table-1 socket got %r" % m.group(0))


def counted(b, line, who):
    m = re.search(r"uudp: recv %d got (\d+) bad (\d+) dup (\d+) missing (\d+) classes "
                  r"([\d,]+)" % COUNT, line)
    b.check(m and m.group(1) == str(COUNT) and m.group(2) == "0" and m.group(4) == "0" and
            all(int(c) > 0 for c in m.group(5).split(",")) and
            len(m.group(5).split(",")) == CLASSES,
            "%s received: %r" % (who, line))


def numbered_to_us(b, r, h):
    spawn(r, "recv 9000 %d 300" % COUNT, r"^uudp: recv 9000 ready")
    out = h.run("uudp send %s 9000 %d" % (OURS, COUNT), timeout=1800, status=None)
    b.check(re.search(r"uudp: send %d done retries \d+ errors 0" % COUNT, out),
            "Linux's sender: %r" % out)
    m = r.expect(r"^uudp: recv %d got [^\r\n]*\r?\n" % COUNT, 600)
    counted(b, m.group(0), "our receiver")


def numbered_to_linux(b, r, h):
    h.background("uudp recv 9001 %d 300" % COUNT, "/tmp/recv.txt")
    h.wait_file("/tmp/recv.txt", "ready", 30)
    spawn(r, "send %s 9001 %d" % (LINUX, COUNT))
    m = r.expect(r"^uudp: send %d (done|stalled)[^\r\n]*\r?\n" % COUNT, 1800)
    b.check(re.search(r"done retries \d+ errors 0", m.group(0)), "our sender: %r" % m.group(0))
    out = h.wait_file("/tmp/recv.txt", "got", 120)
    counted(b, out, "Linux's receiver")


def udp_well_formed(b, link, macs):
    bad = frames.not_well_formed(link["pcap"], macs, layers=("eth", "ethertype", "ip", "udp"))
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    senders = " || ".join("eth.src == %s" % m for m in macs)
    rows = frames.decode(link["pcap"], ["frame.number", "udp.checksum.status"],
                         "(%s) && udp && !icmp" % senders, timeout=600,
                         prefs=["udp.check_checksum:TRUE"])
    # Our 10^4 numbered datagrams and the acknowledgements of Linux's.
    b.check(len(rows) > COUNT, "%d UDP datagrams of ours in the capture" % len(rows))
    wrong = [row for row in rows if row[1] != "1"]
    b.check(not wrong, "UDP datagrams of ours whose checksum tshark rejects: %r" % wrong[:10])


def test_udp_with_linux(m):
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=[
            (user_program(m, "uudp"),
             "bin/uudp")])
        r = b.ours("r1", modules=[img], ports=2, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24 "
                   "uifaddr.1=em1,0,%s/24,1" % (OURS, OURS_T1))
        h = b.linux("h1", programs=[UUDP_C], ports=2)
        link = b.link(r.port(0), h.port(0))
        b.link(r.port(1), h.port(1))
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % LINUX)
        h.run("ip link set eth1 up && ip addr add %s/24 dev eth1" % LINUX_T1)
        first_contact(b, r, h)
        h.run("ping -c 1 -W 5 %s" % OURS, timeout=60, status=None)
        nc_both_ways(b, r, h)
        table_binding(b, r, h)
        echo_answers(b, r, h)
        refused(b, r, h)
        numbered_to_us(b, r, h)
        numbered_to_linux(b, r, h)
        macs = [r.port(0).mac]
    udp_well_formed(b, link, macs)


if __name__ == "__main__":
    main([test_udp_with_linux])
