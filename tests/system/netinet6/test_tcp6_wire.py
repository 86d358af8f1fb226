#!/usr/bin/env python3
"""TCP over IPv6 and IPv6 groups from user programs, against the Debian
Linux guest. Our kernel runs uifaddr (em0 gets 2001:db8:1::1/64 and
10.1.0.1/24, then fe80::1/64), which starts usock6 for each case; the
guest runs nc.openbsd, busybox crc32, utcp's pattern, tcpdump and
tcpmd5peer.
- Linux's nc -6 sends a 1 MB stream to our TCP socket listening on [::];
  the same listener then takes Linux's IPv4 connection, its peer read
  v4-mapped. Each stream's CRC-32 matches crc32's on Linux.
- Our socket connects to Linux's nc -6 -l and sends 1 MB; crc32 of what
  Linux got matches ours.
- A connect to a closed port is refused both ways: Linux's nc sees our
  reset, our connect gets ECONNREFUSED from Linux's.
- We join ff05::2:2 from a user program: Linux's tcpdump sees our
  listener report, and the leave sends a Done.
- Linux joins ff05::1:3 (grouprecv6); our program, its group interface
  the unit a datagram of Linux's came in on, sends 30000 bytes to the
  group: Linux receives them all with hop limit 1, crc32 matching ours,
  and tshark sees them sent to 33:33:00:01:00:03 with good checksums.
- MD5 signatures (RFC 2385) over IPv6 against Linux's TCP_MD5SIG
  (tcpmd5peer), our associations installed by utcpkey: Linux signing with
  the shared key connects to our listener and its data arrive; with a
  wrong key it is refused and counter 92 (authfail) grows; our signed
  connection to Linux's keyed listener delivers its data.
- tshark finds every frame we sent well formed, every TCP segment of ours
  over IPv6 with a right checksum and the hop limit 64, our reset for the
  closed port, and option 19 on every segment of ours of the signed
  connections."""
import ipaddress
import os
import re

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, LINUX = "2001:db8:1::1", "2001:db8:1::2"
OURS4, LINUX4 = "10.1.0.1", "10.1.0.2"
LINKLOCAL = "fe80::1"
READY = r"^uifaddr: ready 1$"
BYTES = 1000000
BYTES4 = 200000
OUR_GROUP = "ff05::2:2"
HERE = os.path.dirname(os.path.abspath(__file__))
UTCP_C = os.path.join(HERE, "..", "..", "..", "user", "bin", "net", "utcp.c")
MD5_C = os.path.join(HERE, "..", "peers", "tcpmd5peer.c")
GROUP_C = os.path.join(HERE, "..", "peers", "grouprecv6.c")
LINUX_GROUP, GROUP_PORT, GROUP_BYTES = "ff05::1:3", 7501, 30000
KEY = "md5-over-ipv6"
SIGNED_IN, WRONG_KEY, SIGNED_OUT = 7401, 7402, 7403
ECONNREFUSED = 61
STREAM_BOUND = 900


def spawn(r, args, ready=None, timeout=60):
    return r.spawn("usock6 %s" % args, ready, timeout)


ACCEPTED = (r"^usock6: accept 7201 from (\S+) family (\d+) len (\d+) bytes (\d+) "
            r"crc ([0-9a-f]+) error (\d+)\r?\n")


def linux_to_us(b, r, h):
    """One listener on [::] takes Linux's IPv6 connection, then its IPv4
    one."""
    want6 = netbench.crc(h.run("utcp pattern %d 41 | crc32" % BYTES, timeout=300))
    want4 = netbench.crc(h.run("utcp pattern %d 42 | crc32" % BYTES4, timeout=300))
    spawn(r, "accept 7201 60 2", r"^usock6: accept 7201 ready")
    h.run("utcp pattern %d 41 | nc.openbsd -6 -N -w 60 %s 7201" % (BYTES, OURS),
          timeout=STREAM_BOUND, status=None)
    m = r.expect(ACCEPTED, STREAM_BOUND)
    b.check(ipaddress.ip_address(m.group(1)) == ipaddress.ip_address(LINUX) and
            m.group(2) == "28" and m.group(3) == "28" and m.group(4) == str(BYTES) and
            int(m.group(5), 16) == want6 and m.group(6) == "0",
            "Linux's nc -6 to our [::] listener: %r, crc32 there %x" % (m.group(0), want6 or 0))
    h.run("utcp pattern %d 42 | busybox nc %s 7201" % (BYTES4, OURS4), timeout=STREAM_BOUND,
          status=None)
    m = r.expect(ACCEPTED, STREAM_BOUND)
    b.check(ipaddress.ip_address(m.group(1)) == ipaddress.ip_address("::ffff:" + LINUX4) and
            m.group(2) == "28" and m.group(4) == str(BYTES4) and
            int(m.group(5), 16) == want4 and m.group(6) == "0",
            "Linux's IPv4 connection to the same listener: %r, crc32 there %x" %
            (m.group(0), want4 or 0))


def us_to_linux(b, r, h):
    h.background("nc.openbsd -6 -l 7202 | crc32", "/tmp/c7202.txt")
    h.run("sleep 1")
    spawn(r, "tsend %s 7202 %d" % (LINUX, BYTES))
    m = r.expect(r"^usock6: tsend 7202 bytes (\d+) crc ([0-9a-f]+) error (\d+)\r?\n",
                 STREAM_BOUND)
    out = h.wait_file("/tmp/c7202.txt", "[0-9a-f]", 120)
    b.check(m.group(3) == "0" and m.group(1) == str(BYTES) and
            netbench.crc(out) == int(m.group(2), 16),
            "our stream to Linux's nc -6 -l: %r, crc32 there %r" % (m.group(0), out))


def closed_ports(b, r, h):
    out = h.run("nc.openbsd -6 -v -w 5 %s 7299 < /dev/null 2>&1; true" % OURS, timeout=60,
                status=None)
    b.check("refused" in out, "Linux's nc to our closed port: %r" % out)
    spawn(r, "tconnect %s 7298" % LINUX)
    m = r.expect(r"^usock6: tconnect 7298 error (\d+)\r?\n", 120)
    b.check(int(m.group(1)) == ECONNREFUSED, "our connect to Linux's closed port: %r" %
            m.group(0))


def groups(b, r, h):
    """Our user program's join is reported to the link, its leave too."""
    h.background("tcpdump -i eth0 -n -l -vv 'ip6[6] == 0 and ip6[40] == 58 and "
                 "(ip6[48] == 131 or ip6[48] == 132)'", "/tmp/mld.txt")
    h.wait_file("/tmp/mld.txt", "listening on", 60)
    # Kept past the second unsolicited report (RFC 2710: within 10 s).
    spawn(r, "join %s 12" % OUR_GROUP)
    m = r.expect(r"^usock6: join (\S+) error (\d+)\r?\n", 60)
    b.check(m.group(2) == "0", "our join: %r" % m.group(0))
    m = r.expect(r"^usock6: left (\S+) error (\d+)\r?\n", 60)
    b.check(m.group(2) == "0", "our leave: %r" % m.group(0))
    seen = h.run("sleep 2; cat /tmp/mld.txt")
    b.check(re.search(r"> %s: .*multicast listener report.* %s" % (
        re.escape(OUR_GROUP), re.escape(OUR_GROUP)), seen, re.I | re.S),
        "Linux's tcpdump of our report: %r" % seen)
    b.check(re.search(r"> ff02::2: .*multicast listener done.* %s" % re.escape(OUR_GROUP),
                      seen, re.I | re.S), "Linux's tcpdump of our Done: %r" % seen)


def to_linux_group(b, r, h):
    """Linux joins a group; our program sends to it out of the unit that
    Linux's datagram came in on."""
    h.background("grouprecv6 %s %d eth0 %d 60 /tmp/group.bin" % (
        LINUX_GROUP, GROUP_PORT, GROUP_BYTES), "/tmp/group.txt")
    h.wait_file("/tmp/group.txt", "grouprecv6: ", 30)
    spawn(r, "gsource %s %d %d" % (LINUX_GROUP, GROUP_PORT, GROUP_BYTES),
          r"^usock6: gsource %d ready" % GROUP_PORT)
    h.run("echo go | nc.openbsd -6 -u -w 1 %s %d" % (OURS, GROUP_PORT), timeout=60,
          status=None)
    m = r.expect(r"^usock6: gsource %d ifindex (\d+) bytes (\d+) crc ([0-9a-f]+) "
                 r"error (-?\d+)\r?\n" % GROUP_PORT, 120)
    out = h.wait_file("/tmp/group.txt", "grouprecv6: from", 120)
    there = netbench.crc(h.run("crc32 < /tmp/group.bin"))
    b.check(m.group(4) == "0" and m.group(2) == str(GROUP_BYTES) and m.group(1) != "0",
            "our send to the group Linux joined: %r" % m.group(0))
    got = re.search(r"grouprecv6: from (\S+) to \S+ bytes (\d+) datagrams \d+ hlim (-?\d+)",
                    out or "")
    b.check(got is not None and got.group(1) == str(ipaddress.ip_address(OURS)) and
            got.group(2) == str(GROUP_BYTES) and got.group(3) == "1" and
            there == int(m.group(3), 16),
            "Linux's receipt of our group datagrams: %r, crc32 there %r" % (out, there))


def group_frames(b, link, mac):
    rows = frames.decode(link["pcap"], ["udp.checksum.status", "eth.dst", "ipv6.hlim"],
                         "eth.src == %s && ipv6.dst == %s && udp" % (mac, LINUX_GROUP),
                         prefs=["udp.check_checksum:TRUE"])
    b.check(len(rows) >= GROUP_BYTES // 1200 and
            all(row == ["1", "33:33:00:01:00:03", "1"] for row in rows),
            "our group datagrams as tshark reads them: %d, %r" % (
                len(rows), [row for row in rows if row != ["1", "33:33:00:01:00:03", "1"]][:5]))


def run_ours(r, args, pattern, timeout=60):
    r.send("spawn /bin/%s\n" % args)
    return r.expect(pattern + r"\r?\n", timeout)


def key(b, r, args):
    m = run_ours(r, "utcpkey " + args, r"^utcpkey: md5 error (\d+)")
    b.check(m.group(1) == "0", "utcpkey %s: %r" % (args.replace(KEY, "KEY"), m.group(0)))


def authfail(r):
    # The spawn's own line may land inside utcp's.
    r.send("spawn /bin/utcp stats authfail\n")
    return int(r.expect(r" authfail (\d+)\r?\n", 60).group(1))


def md5(b, r, h):
    key(b, r, "md5 %s %s %d %s" % (OURS, LINUX, SIGNED_IN, KEY))
    spawn(r, "accept %d 60" % SIGNED_IN, r"^usock6: accept %d ready" % SIGNED_IN)
    out = h.run("tcpmd5peer send %s %d %s 100000 60" % (OURS, SIGNED_IN, KEY), timeout=300,
                status=None)
    m = r.expect(r"^usock6: accept %d from (\S+) family (\d+) len \d+ bytes (\d+) crc \S+ "
                 r"error (\d+)\r?\n" % SIGNED_IN, 300)
    b.check("sent 100000 error 0" in out and m.group(2) == "28" and m.group(3) == "100000" and
            m.group(4) == "0", "Linux's signed connection to us: %r, Linux: %r" %
            (m.group(0), out))

    key(b, r, "md5 %s %s %d %s" % (OURS, LINUX, WRONG_KEY, KEY))
    spawn(r, "accept %d 30" % WRONG_KEY, r"^usock6: accept %d ready" % WRONG_KEY)
    before = authfail(r)
    out = h.run("tcpmd5peer send %s %d not-%s 1000 6" % (OURS, WRONG_KEY, KEY), timeout=120,
                status=None)
    after = authfail(r)
    b.check("sent 0 error" in out and "error 0" not in out and after > before,
            "Linux with a wrong key: %r, authfail %d -> %d" % (out, before, after))

    key(b, r, "md5 %s %s %d %s" % (OURS, LINUX, SIGNED_OUT, KEY))
    h.background("tcpmd5peer recv %d %s %s 120" % (SIGNED_OUT, OURS, KEY), "/tmp/md5r.txt")
    h.wait_file("/tmp/md5r.txt", "ready", 30)
    spawn(r, "tsend %s %d 50000" % (LINUX, SIGNED_OUT))
    m = r.expect(r"^usock6: tsend %d bytes (\d+) crc \S+ error (\d+)\r?\n" % SIGNED_OUT, 300)
    out = h.wait_file("/tmp/md5r.txt", "bytes", 120)
    b.check(m.group(1) == "50000" and m.group(2) == "0" and "bytes 50000 error 0" in out,
            "our signed connection to Linux: %r, Linux: %r" % (m.group(0), out))


def well_formed(b, link, mac):
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    rows = frames.decode(link["pcap"], ["tcp.checksum.status", "tcp.flags.reset",
                                        "tcp.srcport", "ipv6.hlim"],
                         "eth.src == %s && ipv6 && tcp" % mac, timeout=900,
                         prefs=["tcp.check_checksum:TRUE"])
    b.check(len(rows) >= BYTES // 1440, "few TCP segments of ours over IPv6: %d" % len(rows))
    wrong = [row for row in rows if row[0] != "1"]
    b.check(not wrong, "TCP segments of ours whose checksum tshark rejects: %r" % wrong[:5])
    b.check(all(row[3] == "64" for row in rows),
            "hop limits of our segments: %r" % sorted({row[3] for row in rows}))
    b.check(any(row[1] in ("1", "True") and row[2] == "7299" for row in rows),
            "our reset for the closed port 7299")
    signed = frames.decode(link["pcap"], ["tcp.option_kind"],
                           "eth.src == %s && ipv6 && (tcp.port == %d || tcp.port == %d)" %
                           (mac, SIGNED_IN, SIGNED_OUT))
    b.check(len(signed) >= 10 and all("19" in row[0].split(",") for row in signed),
            "MD5 option on our signed segments: %d, %r" % (
                len(signed), [row for row in signed if "19" not in row[0].split(",")][:5]))


def test_tcp6_with_linux(m):
    with netbench.Bench(m, bound=STREAM_BOUND * 2) as b:
        img = root_with_program(m, "uifaddr", files=[
            (user_program(m, p), "bin/" + p)
            for p in ("usock6", "utcp", "utcpkey")])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/64 "
                   "uifaddr.1=em0,0,%s/24" % (OURS, OURS4))
        h = b.linux("h1", programs=[UTCP_C, MD5_C, GROUP_C])
        link = b.link(r.port(0), h.port(0))
        b.start()
        b.ready()
        r.send("port em0,0,%s/64\n" % LINKLOCAL)
        m = r.expect(r"^uifaddr: em0\.0 inet6/64 device \d+ unit \d+ family \d+ "
                     r"address (\d+)\r?\n", 60)
        b.check(m.group(1) == "0", "our link-local address: %r" % m.group(0))
        h.run("ip link set eth0 up && ip -6 addr add %s/64 dev eth0 nodad" % LINUX)
        h.run("ip addr add %s/24 dev eth0" % LINUX4)
        b.check(h.reaches(OURS), "our address never answered Linux's ping")
        h.run("ping -c 1 -W 5 %s" % OURS4, timeout=60, status=None)
        closed_ports(b, r, h)
        linux_to_us(b, r, h)
        us_to_linux(b, r, h)
        md5(b, r, h)
        # By now the link-local address, the reports' source, has long
        # passed its duplicate detection.
        groups(b, r, h)
        to_linux_group(b, r, h)
        mac = r.port(0).mac
    well_formed(b, link, mac)
    group_frames(b, link, mac)


if __name__ == "__main__":
    main([test_tcp6_with_linux])
