#!/usr/bin/env python3
"""Hostile packets under load. Our kernel runs uifaddr with em0
10.1.0.1/24 and em1 10.2.0.1/24, each joined to a Debian Linux guest, and
em2 10.3.0.1/24 and 2001:db8:3::1/64 joined to a Python end of a link.
While the first guest streams a TCP session to utcp's sink on our kernel
and a second stream through our kernel to the other guest (forwarded
both ways: data one way, acknowledgements the other), the link's end
sends every row of hostile_load's tables round-robin at a few thousand
frames a second for some tens of seconds (HOSTILE_SECONDS, HOSTILE_RATE).
Then: every counter the rows raise rose by exactly their count (at least
where the streams move it too), no other counter of the IP, ARP, IPv6,
ICMPv6 and TCP sets moved but those the streams move, each row that must
not be answered was not and each answered one was answered every time;
both streams arrived whole and in order (CRC-32 at both ends), no panic,
and tshark finds nothing malformed that our kernel sent on em2's link."""
import os
import re
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import hostile_load  # noqa: E402
import tcpkit  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402
from netinet.test_tcp_wire import UTCP_C  # noqa: E402
from netbench import crc  # noqa: E402

OURS = ("10.1.0.1", "10.2.0.1", "10.3.0.1")
H1, H2 = "10.1.0.2", "10.2.0.2"
OURS6 = "2001:db8:3::1"
READY = r"^uifaddr: ready 3$"
SECONDS = float(os.environ.get("HOSTILE_SECONDS", "30"))
RATE = int(os.environ.get("HOSTILE_RATE", "2000"))
SEED = int(os.environ.get("HOSTILE_SEED", "82"))
SINK_PORT, FORWARD_PORT = 5001, 6000
# Each stream: CHUNKS pieces of the seeded pattern, half a second apart,
# so that it lasts longer than the hostile load.
CHUNKS = int(max(40, SECONDS * 2 + 30))
CHUNK = 100000
STREAM_BOUND = 900

# What the streams, their neighbours' upkeep and the guests' own chatter
# move on the other ports while the load runs.
BACKGROUND = {
    "ips_total", "ips_delivered", "ips_forward", "ips_localout",
    "ars_received", "ars_replies_in", "ars_replies_out", "ars_requests_out",
    "ars_reply_sent", "ars_resolves",
    "tcps_accepts", "tcps_connects", "tcps_closed", "tcps_segstimed", "tcps_rttupdated",
    "tcps_delack", "tcps_sndtotal", "tcps_sndpack", "tcps_sndbyte", "tcps_sndacks",
    "tcps_sndctrl", "tcps_sndwinup", "tcps_rcvtotal", "tcps_rcvpack", "tcps_rcvbyte",
    "tcps_rcvackpack", "tcps_rcvackbyte", "tcps_rcvdupack", "tcps_rcvwinupd",
    "tcps_predack", "tcps_preddat", "tcps_sc_added", "tcps_sc_completed",
    "tcps_rcvoopack", "tcps_rcvoobyte", "tcps_rcvduppack", "tcps_rcvdupbyte",
    "tcps_rcvpartduppack", "tcps_rcvpartdupbyte", "tcps_rcvwinprobe",
    "tcps_cachedrtt", "tcps_cachedrttvar", "tcps_usedrtt", "tcps_usedrttvar",
}



def chunks(seed):
    """The shell words that write a stream: CHUNKS pieces of the pattern."""
    return "for i in $(seq %d); do utcp pattern %d $((i + %d)); sleep 0.5; done" % (
        CHUNKS, CHUNK, seed)


def streams_start(b, r, h1, h2):
    """The session to our sink and the stream through us to h2; the CRC-32
    each must arrive with."""
    want_sink = crc(h1.run("(%s) | crc32" % chunks(100).replace("sleep 0.5; ", ""),
                           timeout=300))
    want_fwd = crc(h1.run("(%s) | crc32" % chunks(200).replace("sleep 0.5; ", ""),
                          timeout=300))
    h2.background("utcp sink %d" % FORWARD_PORT, "/tmp/fwd.txt")
    h2.wait_file("/tmp/fwd.txt", "ready", 30)
    r.send("spawn /bin/utcp sink %d\n" % SINK_PORT)
    r.expect(r"^utcp: sink %d ready\r?\n" % SINK_PORT, 60)
    h1.run("sleep 1")
    h1.background("(%s) | busybox nc %s %d" % (chunks(100), OURS[0], SINK_PORT), "/tmp/s.txt")
    h1.background("(%s) | busybox nc %s %d" % (chunks(200), H2, FORWARD_PORT), "/tmp/f.txt")
    return want_sink, want_fwd


def streams_whole(b, r, h2, want_sink, want_fwd):
    n = CHUNKS * CHUNK
    m = r.expect(r"^utcp: sink %d bytes (\d+) crc ([0-9a-f]+) ms \d+ error (\d+)\r?\n" %
                 SINK_PORT, STREAM_BOUND)
    b.check(m.group(1) == str(n) and int(m.group(2), 16) == want_sink and m.group(3) == "0",
            "the session to our sink: %r, %d bytes of crc %x sent" % (m.group(0), n, want_sink))
    out = h2.wait_file("/tmp/fwd.txt", "bytes", STREAM_BOUND)
    m = re.search(r"utcp: sink %d bytes (\d+) crc ([0-9a-f]+) ms \d+ error (\d+)" % FORWARD_PORT,
                  out)
    b.check(m and m.group(1) == str(n) and int(m.group(2), 16) == want_fwd and
            m.group(3) == "0", "the forwarded stream: %r, %d bytes of crc %x sent" % (
                out, n, want_fwd))


def test_hostile_under_load(m):
    with netbench.Bench(m, bound=1500) as b:
        img = root_with_program(m, "uifaddr", files=[tcpkit.utcp_file(m)])
        append = " ".join("uifaddr.%d=em%d,0,%s/24" % (i, i, OURS[i]) for i in range(3))
        r = b.ours("r1", modules=[img], ports=3, ready=READY,
                   append="init_path=/sbin/uifaddr %s uifaddr.3=em2,0,%s/64" % (append, OURS6))
        h1 = b.linux("h1", programs=[UTCP_C])
        h2 = b.linux("h2", programs=[UTCP_C])
        w = b.wire("w1")
        link = b.link(r.port(2), w)
        b.link(r.port(0), h1.port(0))
        b.link(r.port(1), h2.port(0))
        b.start()
        b.ready()
        b.check(re.search(r"^uifaddr: em2\.0 inet6/64 device 0 unit \d+ family 0 address 0\r?$",
                          r.text(), re.M), "em2 has no IPv6 address")
        for h, addr, gw in ((h1, H1, OURS[0]), (h2, H2, OURS[1])):
            h.run("ip link set eth0 up && ip addr add %s/24 dev eth0 && "
                  "ip route add default via %s" % (addr, gw))
        h1.run("ping -c 2 -W 5 %s" % H2, timeout=60, status=None)
        t = hostile_load.Target(r.port(2).mac, ip4=OURS[2], ip6=OURS6)
        hostile_load.set_for_load(r)
        tcpkit.utcp(r, "accept", port=t.listen, conns=1000)
        want_sink, want_fwd = streams_start(b, r, h1, h2)
        # Our IPv6 address is ours once its DAD is done (some 11 s after
        # it was made): the guests' pattern sums took longer than that.
        w.drain(0.5)
        load = hostile_load.Load(w, t, rate=RATE, seed=SEED, link=link)
        b.check(load.introduce(), "our kernel answers neither ARP nor neighbour solicitations")
        before = hostile_load.read_uifaddr(r)
        load.start()
        time.sleep(SECONDS)
        load.stop()
        print(load.summary())
        streams_whole(b, r, h2, want_sink, want_fwd)
        after = hostile_load.read_uifaddr(r)
        faults = load.check(before, after, BACKGROUND)
        print("input queue drops: %r" % {k: after.get(k, 0) - before.get(k, 0)
                                         for k in hostile_load.QUEUES})
        rose = {k: after.get(k, 0) - before.get(k, 0) for k in set(after) | set(before)}
        b.check(not faults, "hostile load: %s\nsent %r\nanswers %r\ncounters rose %r" % (
            "\n  ".join(faults), load.sent, load.seen,
            {k: v for k, v in sorted(rose.items()) if v}))
        b.check(r.alive() and "panic" not in r.text().lower(), "our kernel panicked or ended")
        mac = r.port(2).mac
    # Our parameter problems quote the packets they are about, whose faults
    # tshark flags inside the quote: those are as they must be.
    quoted = {
        "IPv6 Hop-by-Hop extension header must appear immediately after IPv6 header",
        "IPv6 payload length equals 0 and Hop-By-Hop present and Jumbo Payload option "
        "missing",
    }
    bad = [row for row in frames.not_well_formed(link["pcap"], [mac], timeout=900)
           if not ("icmpv6:ipv6" in row[1] and row[2] in quoted)]
    b.check(not bad, "frames we sent on em2's link that tshark rejects: %r" % bad[:20])


if __name__ == "__main__":
    main([test_hostile_under_load])
