#!/usr/bin/env python3
"""TCP through loss, duplication and reordering. Our kernel (uifaddr,
em0 10.9.0.1/24, utcp) and the Debian Linux guest (eth0 10.9.0.2/24) are
joined through the test's relay (tcprelay.py), which drops, duplicates
and holds back data segments both ways by a table drawn from SEED.

Linux's nc sends SIZE random bytes to our echo listener and keeps what
comes back: the md5 of both must be equal (byte-exact both ways through
the same losses). Then our utcp connects to Linux's nc and sends SIZE
bytes of its pattern, which arrive byte-exact (utcp built for Linux
writes the same pattern for md5sum). Our counters must show SACK at work on both
sides of the connection: recovery episodes, retransmissions and bytes
from the scoreboard, blocks received from Linux and blocks sent to it
(tcps_sack_recovery_episode, tcps_sack_rexmits, tcps_sack_rexmit_bytes,
tcps_sack_rcv_blocks, tcps_sack_send_blocks). tshark finds every
segment we sent well formed with right checksums, and our SYN and
SYN-ACK carrying MSS, window scale, SACK permitted and timestamps."""
import os

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import tcpkit  # noqa: E402
import tcprelay  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, LINUX = "10.9.0.1", "10.9.0.2"
READY = r"^uifaddr: ready 1$"
ECHO_PORT, SINK_PORT = 7000, 7001
UTCP_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "user", "bin", "net",
                      "utcp.c")
SEED = 18
SIZE = 1000000
SACK = ("tcps_sack_recovery_episode", "tcps_sack_rexmits", "tcps_sack_rexmit_bytes",
        "tcps_sack_rcv_blocks", "tcps_sack_send_blocks")


def md5(h, path):
    return h.run("md5sum %s" % path).split()[0]


def echo_through(b, h):
    h.run("head -c %d /dev/urandom > /tmp/data" % SIZE)
    out = h.run("timeout 900 nc.openbsd -N %s %d < /tmp/data > /tmp/back; echo nc $?"
                % (OURS, ECHO_PORT), timeout=960, status=None)
    size = h.run("wc -c < /tmp/back").strip()
    b.check(size == str(SIZE) and md5(h, "/tmp/data") == md5(h, "/tmp/back"),
            "%s bytes came back of %d, md5 %s of %s (%s)" % (
                size, SIZE, md5(h, "/tmp/back"), md5(h, "/tmp/data"), out))


def ours_to_linux(b, r, h):
    h.run("nc.openbsd -l %d > /tmp/got 2>/dev/null < /dev/null &" % SINK_PORT)
    h.run("sleep 1")
    cmd, done = tcpkit.UTCP["source"]
    r.send("spawn /bin/utcp %s\n" % (cmd % {"host": LINUX, "port": SINK_PORT, "bytes": SIZE}))
    m = r.expect(done % {"port": SINK_PORT} + r"\r?\n", 900)
    b.check(m.group(1) == str(SIZE) and m.group(3) == "0", "our source: %r" % m.group(0))
    h.run("for i in $(seq 120); do [ $(wc -c < /tmp/got) -ge %d ] && break; sleep 1; done"
          % SIZE, timeout=240)
    # utcp built for Linux writes the same pattern.
    want = h.run("utcp pattern %d | md5sum" % SIZE).split()[0]
    size = h.run("wc -c < /tmp/got").strip()
    b.check(size == str(SIZE) and md5(h, "/tmp/got") == want,
            "Linux's nc got %s bytes of %d, md5 %s, the pattern's %s" % (
                size, SIZE, md5(h, "/tmp/got"), want))


def well_formed(b, link, mac):
    bad = tcpkit.tcp_not_well_formed(link["pcap"], mac)
    b.check(not bad, "segments we sent that tshark rejects: %r" % bad[:10])
    rows = frames.decode(link["pcap"], ["frame.number", "ip.checksum.status",
                                        "tcp.checksum.status"],
                         "eth.src == %s && tcp" % mac, timeout=600,
                         prefs=["ip.check_checksum:TRUE", "tcp.check_checksum:TRUE"])
    wrong = [row for row in rows if row[1:] != ["1", "1"]]
    b.check(rows and not wrong, "segments of ours whose checksums tshark rejects: %r of %d"
            % (wrong[:10], len(rows)))
    for what, flt in (("SYN", "tcp.flags.ack == 0"), ("SYN-ACK", "tcp.flags.ack == 1")):
        rows = frames.decode(link["pcap"], ["tcp.options.mss_val", "tcp.options.wscale.shift",
                                            "tcp.options.sack_perm",
                                            "tcp.options.timestamp.tsval"],
                             "eth.src == %s && tcp.flags.syn == 1 && %s" % (mac, flt))
        b.check(rows and all(all(f != "" for f in row) for row in rows),
                "our %s options (MSS, window scale, SACK permitted, timestamp): %r"
                % (what, rows))


def test_tcp_loss(m):
    with netbench.Bench(m, bound=2400) as b:
        img = root_with_program(m, "uifaddr", files=[tcpkit.utcp_file(m)])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % OURS)
        h = b.linux("h1", programs=[UTCP_C], bound=2400)
        a, z = b.wire("ra"), b.wire("rz")
        link = b.link(r.port(0), a)
        b.link(h.port(0), z)
        b.start()
        with tcprelay.Relay(a, z, SEED) as relay:
            b.ready()
            h.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % LINUX)
            h.run("ping -c 1 -W 5 %s" % OURS, timeout=60, status=None)
            tcpkit.utcp(r, "echo", port=ECHO_PORT)
            before = tcpkit.tcpstat(r)
            echo_through(b, h)
            ours_to_linux(b, r, h)
            d = tcpkit.delta(before, tcpkit.tcpstat(r))
        print("relay: %r" % relay.done)
        print("tcpstat rose: %r" % d)
        for way, done in relay.done.items():
            b.check(all(done[k] > 0 for k in ("drop", "dup", "hold")),
                    "the relay's table did nothing to %s: %r" % (way, done))
        b.check(all(d.get(k, 0) > 0 for k in SACK),
                "SACK counters: %r" % {k: d.get(k, 0) for k in SACK})
        mac = r.port(0).mac
    well_formed(b, link, mac)


if __name__ == "__main__":
    main([test_tcp_loss])
