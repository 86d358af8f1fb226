#!/usr/bin/env python3
"""TCP on the wire against the Debian Linux guest, as programs use it.
Our kernel runs uifaddr (em0 gets 10.1.0.1/24), which starts utcp for each
case; the guest runs busybox's nc and crc32 and utcp built for Linux.
A seeded stream crosses each way through busybox nc, with its CRC-32 at
both ends compared (busybox crc32 on Linux's side); utcp's echo answers a half-closed stream from the
other side both ways; 100 connections are open at once and then closed,
both ways; urgent data arrives out of band with the ordinary data intact,
both ways; a connect to a closed port is refused with a reset (Linux's nc
and utcp say "Connection refused", ours gets ECONNREFUSED); a socket with
TCP_MAXSEG 0 set before it connects moves its data whole, with no
undersized segments in the capture; TCP_INFO reports an established
connection; the counters of net.inet.tcp.stats add up; and tshark finds
every TCP segment of ours well formed with a right checksum. Linux's
connection to our echo is read in Linux's window scale from its
handshake's ACK on: our echo has more bytes in flight than Linux's last
window field holds unscaled.

The stream size is TCP_WIRE_BYTES (default 10^8; under TCG here each way
takes well under a minute)."""
import os
import re

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import tcpkit  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, LINUX = "10.1.0.1", "10.1.0.2"
READY = r"^uifaddr: ready 1$"
BYTES = int(os.environ.get("TCP_WIRE_BYTES", str(10 ** 8)))
PARALLEL = 100
UTCP_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "user", "bin", "net",
                      "utcp.c")
ECONNREFUSED_OURS, ECONNREFUSED_LINUX = 61, 111
# Seconds for one stream: generous for the slowest emulation.
STREAM_BOUND = 900


def spawn(r, args, ready=None, timeout=60):
    return r.spawn("utcp %s" % args, ready, timeout)


def linux_crc(h, n, seed):
    return netbench.crc(h.run("utcp pattern %d %d | crc32" % (n, seed), timeout=600))


def stream_to_us(b, r, h):
    """busybox nc sends the pattern; our sink sums it."""
    want = linux_crc(h, BYTES, 11)
    spawn(r, "sink 5001", r"^utcp: sink 5001 ready")
    h.run("utcp pattern %d 11 | busybox nc %s 5001" % (BYTES, OURS), timeout=STREAM_BOUND,
          status=None)
    m = r.expect(r"^utcp: sink 5001 bytes (\d+) crc ([0-9a-f]+) ms (\d+) error (\d+)\r?\n",
                 STREAM_BOUND)
    b.check(m.group(1) == str(BYTES) and int(m.group(2), 16) == want and m.group(4) == "0",
            "Linux's nc to our sink: %r, crc32 there says %x" % (m.group(0), want or 0))
    return int(m.group(3))


def stream_to_linux(b, r, h):
    """Our source sends the pattern; busybox nc -l hands it to crc32."""
    h.background("busybox nc -l -p 5002 | crc32", "/tmp/c5002.txt")
    h.run("sleep 1")
    spawn(r, "source %s 5002 %d 12" % (LINUX, BYTES))
    m = r.expect(r"^utcp: source 5002 bytes (\d+) crc ([0-9a-f]+) ms (\d+) error (\d+)\r?\n",
                 STREAM_BOUND)
    out = h.wait_file("/tmp/c5002.txt", "[0-9a-f]", 120)
    b.check(m.group(4) == "0" and m.group(1) == str(BYTES)
            and netbench.crc(out) == int(m.group(2), 16),
            "our source to Linux's nc: %r, crc32 there %r" % (m.group(0), out))
    return int(m.group(3))


def half_close(b, r, h):
    h.background("utcp echo 5003", "/tmp/echo.txt")
    h.wait_file("/tmp/echo.txt", "ready", 30)
    spawn(r, "halfclose %s 5003 300000" % LINUX)
    m = r.expect(r"^utcp: halfclose sent (\d+) crc (\w+) got (\d+) crc (\w+) error (\d+)\r?\n",
                 300)
    b.check(m.group(1) == m.group(3) == "300000" and m.group(2) == m.group(4) and
            m.group(5) == "0", "our half-closed stream through Linux's echo: %r" % m.group(0))
    spawn(r, "echo 5004", r"^utcp: echo 5004 ready")
    out = h.run("utcp halfclose %s 5004 300000" % OURS, timeout=300, status=None)
    m = re.search(r"utcp: halfclose sent (\d+) crc (\w+) got (\d+) crc (\w+) error (\d+)", out)
    b.check(m and m.group(1) == m.group(3) == "300000" and m.group(2) == m.group(4) and
            m.group(5) == "0", "Linux's half-closed stream through our echo: %r" % out)


def info(b, r):
    """TCP_INFO and TCP_CONN_STATE of a connection to Linux's echo."""
    spawn(r, "info %s 5003" % LINUX)
    m = r.expect(r"^utcp: info error (\d+) len (\d+) state (\d+) options (\d+)[^\r\n]*"
                 r"cwnd (\d+)[^\r\n]*\r?\n", 60)
    b.check(m.group(1) == "0" and m.group(2) == "236" and m.group(3) == "4" and
            int(m.group(5)) > 0, "TCP_INFO of an established connection: %r" % m.group(0))
    m = r.expect(r"^utcp: info nodelay (-?\d+) maxseg (-?\d+) conn_state (-?\d+)\r?\n", 60)
    b.check(m.group(3) == "4", "TCP_CONN_STATE: %r" % m.group(0))


def parallel(b, r, h):
    spawn(r, "accept 5005 %d" % PARALLEL, r"^utcp: accept 5005 ready")
    out = h.run("utcp parallel %s 5005 %d" % (OURS, PARALLEL), timeout=600, status=None)
    b.check("utcp: parallel %d open %d errors 0" % (PARALLEL, PARALLEL) in out and
            "closed %d" % PARALLEL in out, "Linux's %d connections to us: %r" % (PARALLEL, out))
    m = r.expect(r"^utcp: accept 5005 got (\d+) bytes (\d+) errors \d+\r?\n", 600)
    b.check(m.group(1) == m.group(2) == str(PARALLEL), "our listener: %r" % m.group(0))
    h.background("utcp accept 5006 %d" % PARALLEL, "/tmp/acc.txt")
    h.wait_file("/tmp/acc.txt", "ready", 30)
    spawn(r, "parallel %s 5006 %d" % (LINUX, PARALLEL))
    m = r.expect(r"^utcp: parallel \d+ open (\d+) errors (\d+) first (\d+)\r?\n", 600)
    b.check(m.group(1) == str(PARALLEL), "our %d connections to Linux: %r" %
            (PARALLEL, m.group(0)))
    r.expect(r"^utcp: parallel \d+ closed %d\r?\n" % PARALLEL, 600)
    out = h.wait_file("/tmp/acc.txt", "got", 300)
    b.check("utcp: accept 5006 got %d bytes %d" % (PARALLEL, PARALLEL) in out,
            "Linux's listener: %r" % out)


def urgent(b, r, h):
    spawn(r, "urgrecv 5007 30", r"^utcp: urgrecv 5007 ready")
    out = h.run("utcp urgsend %s 5007" % OURS, timeout=120, status=None)
    m = r.expect(r"^utcp: urgrecv 5007 oob (\S) error (\d+) data (\S+)\r?\n", 120)
    b.check(m.group(1) == "!" and m.group(3) == "abcdef",
            "Linux's urgent byte to us: %r (%r)" % (m.group(0), out))
    h.background("utcp urgrecv 5008 30", "/tmp/urg.txt")
    h.wait_file("/tmp/urg.txt", "ready", 30)
    spawn(r, "urgsend %s 5008" % LINUX)
    r.expect(r"^utcp: urgsend 5008 error 0\r?\n", 120)
    out = h.wait_file("/tmp/urg.txt", "oob", 60)
    b.check("oob ! error 0 data abcdef" in out, "our urgent byte to Linux: %r" % out)


def refused(b, r, h):
    out = h.run("utcp refused %s 5999" % OURS, timeout=60, status=None)
    b.check("utcp: refused 5999 error %d" % ECONNREFUSED_LINUX in out,
            "Linux's connect to our closed port: %r" % out)
    out = h.run("busybox nc %s 5999 < /dev/null 2>&1; echo nc status $?" % OURS, timeout=60,
                status=None)
    b.check("refused" in out.lower() and not out.endswith("nc status 0"),
            "busybox nc to our closed port: %r" % out)
    spawn(r, "refused %s 5998" % LINUX)
    m = r.expect(r"^utcp: refused 5998 error (\d+)\r?\n", 60)
    b.check(m.group(1) == str(ECONNREFUSED_OURS),
            "our connect to Linux's closed port: %r" % m.group(0))


def maxseg_zero(b, r, h):
    h.background("busybox nc -l -p 5009 | crc32", "/tmp/c5009.txt")
    h.run("sleep 1")
    spawn(r, "maxseg %s 5009 0 200000" % LINUX)
    m = r.expect(r"^utcp: maxseg 0 bytes (\d+) crc ([0-9a-f]+) get (-?\d+) error (\d+)\r?\n",
                 300)
    out = h.wait_file("/tmp/c5009.txt", "[0-9a-f]", 120)
    b.check(m.group(4) == "0" and m.group(1) == "200000"
            and netbench.crc(out) == int(m.group(2), 16),
            "TCP_MAXSEG 0 stream: %r, crc32 there %r" % (m.group(0), out))


def stats(b, r):
    # uifaddr passes at most 8 arguments: the path, the mode and 6 names.
    names = "connattempt accepts connects sndtotal sndrexmitpack sndrst"
    spawn(r, "stats %s" % names)
    m = r.expect(r"^utcp: stats([^\r\n]*)\r?\n", 60)
    v = dict(re.findall(r" (\w+) (\d+)", m.group(1)))
    v = {k: int(x) for k, x in v.items()}
    b.check(v.get("connattempt", 0) >= PARALLEL and v.get("accepts", 0) >= PARALLEL and
            v.get("connects", 0) >= 2 * PARALLEL and v.get("sndrst", 0) >= 1 and
            v.get("sndtotal", 0) > 0 and "sndrexmitpack" in v,
            "net.inet.tcp.stats: %r" % v)
    return v


def echo_window(b, link, mac):
    """Our echo of Linux's half-closed stream (port 5004, a connection we
    accepted) uses Linux's window scale: read unscaled, Linux's windows
    would allow none of the segments that went beyond them."""
    sent, beyond = tcpkit.beyond_unscaled(link["pcap"], mac, 5004)
    b.check(sent > 0 and beyond > 0, "our echo's %d data segments, %d beyond Linux's "
            "unscaled window field" % (sent, beyond))


def tcp_well_formed(b, link, macs):
    # The streams' random bytes sometimes look like an application
    # protocol to tshark's guessing dissectors: only what ends at TCP counts.
    # Each segment is dissected alone: reassembling 10^8 bytes of such
    # guesses costs tshark many minutes, and the headers are what is checked.
    alone = ["tcp.desegment_tcp_streams:FALSE"]
    bad = [f for f in frames.not_well_formed(link["pcap"], macs, timeout=900, prefs=alone)
           if f[1].split(":")[-1] in ("ip", "tcp")]
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    senders = " || ".join("eth.src == %s" % m for m in macs)
    rows = frames.decode(link["pcap"], ["frame.number", "tcp.checksum.status", "tcp.len",
                                        "tcp.dstport", "tcp.flags.fin"],
                         "(%s) && tcp" % senders, timeout=900,
                         prefs=alone + ["tcp.check_checksum:TRUE"])
    b.check(len(rows) > PARALLEL, "%d TCP segments of ours in the capture" % len(rows))
    wrong = [row for row in rows if row[1] != "1"]
    b.check(not wrong, "TCP segments of ours whose checksum tshark rejects: %r" % wrong[:10])
    # The TCP_MAXSEG 0 connection: no data segment below 64 bytes but its
    # last.
    small = [row for row in rows if row[3] == "5009" and 0 < int(row[2] or 0) < 64]
    b.check(len(small) <= 1, "undersized segments after TCP_MAXSEG 0: %r" % small[:10])


def test_tcp_with_linux(m):
    # Two streams of BYTES and the connection cases: on two loaded CPUs the
    # whole took longer than a bench's default bound, so it gets the two
    # streams' bounds.
    with netbench.Bench(m, bound=2 * STREAM_BOUND) as b:
        img = root_with_program(m, "uifaddr", files=[
            (user_program(m, "utcp"),
             "bin/utcp")])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % OURS)
        h = b.linux("h1", programs=[UTCP_C], ports=1)
        link = b.link(r.port(0), h.port(0))
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % LINUX)
        h.run("ping -c 1 -W 5 %s" % OURS, timeout=60, status=None)
        refused(b, r, h)
        half_close(b, r, h)
        info(b, r)
        urgent(b, r, h)
        parallel(b, r, h)
        maxseg_zero(b, r, h)
        ms_in = stream_to_us(b, r, h)
        ms_out = stream_to_linux(b, r, h)
        v = stats(b, r)
        print("tcp_wire: %d bytes in %d ms to us, %d ms to Linux; retransmitted %d" %
              (BYTES, ms_in, ms_out, v.get("sndrexmitpack", -1)))
        macs = [r.port(0).mac]
    tcp_well_formed(b, link, macs)
    echo_window(b, link, macs[0])


if __name__ == "__main__":
    main([test_tcp_with_linux])
