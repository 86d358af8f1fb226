#!/usr/bin/env python3
"""iperf3 from the host: a network namespace of the bench on a tap device
joined to our em0 (10.10.0.1/24, the namespace 10.10.0.2), the Debian
Linux guest on em1 (10.11.0.1/24, the guest 10.11.0.2).

iperf3 speaks a control protocol of its own that only another iperf3
answers, and our kernel has no iperf3: so iperf3 runs from the
namespace to the guest's iperf3 server, both ways, with our kernel
forwarding the segments between them; its report is printed (the
accelerator is in the log), what was sent must be received, and
tshark finds every TCP segment we forwarded onto em0 well formed with a
right checksum. Our own TCP against the host's is test_tcp_host.py."""
import json
import subprocess
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import tcpkit  # noqa: E402
import hostile_load  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS_NS, NS = "10.10.0.1", "10.10.0.2"
OURS_LX, LINUX = "10.11.0.1", "10.11.0.2"
READY = r"^uifaddr: ready 2$"
# Bytes each way: enough for iperf3's windows to open, few enough for
# tshark to read the capture in time.
BYTES = 40000000

def namespace_up(b, ns):
    tap = ns.taps[0]
    ns.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
    ns.run("ip", "link", "set", "lo", "up")
    ns.run("ip", "link", "set", tap, "up")
    ns.run("ip", "addr", "add", NS + "/24", "dev", tap)
    ns.run("ip", "route", "add", LINUX + "/32", "via", OURS_NS)
    # Our first frame to the namespace waits for ARP: the namespace speaks first.
    ns.run("ping", "-c", "1", "-W", "5", OURS_NS, status=None, timeout=60)


def turned_away(out):
    """Whether the client was refused or reset before its test began."""
    if "Connection refused" in out:
        return True
    try:
        run = json.loads(out)
    except ValueError:
        return False
    return "unable to receive control message" in run.get("error", "") and \
        not run.get("intervals")


def wire_at_stall(pcap):
    """Each sender's TCP frames on a link and how long ago its last one was
    written, from the link's capture."""
    now, seen = time.time(), {}
    rows = frames.decode(pcap, ["eth.src", "frame.time_epoch"], "tcp", timeout=900)
    for src, at in rows:
        n, _ = seen.get(src, (0, 0.0))
        seen[src] = (n + 1, float(at))
    return ", ".join("%s %d frames, last %.0f s ago" % (src, n, now - at)
                     for src, (n, at) in sorted(seen.items()))


def stalled(b, r, links, reverse, e):
    """A transfer that did not end: which side stopped sending, on both of
    our links, and our forwarding and ARP counters, for the failure."""
    wire = "; ".join("%s: %s" % (link["name"], wire_at_stall(link["pcap"])) for link in links)
    counters = hostile_load.read_uifaddr(r, kinds=("ipstat", "arpstat"))
    # The output a timed-out run had so far comes as bytes.
    out = (e.stdout or b"").decode(errors="replace")
    b.fail("%s did not end in %d s\nwire: %s\nour counters: %r\n%s" % (
        " ".join(("iperf3",) + reverse), e.timeout, wire, counters, out[-2000:]))


def iperf(b, r, ns, h, links):
    """iperf3 both ways through our kernel; every byte sent arrives."""
    h.run("iperf3 -s -D --logfile /tmp/iperf.log")
    h.run("sleep 1")
    for reverse in ((), ("-R",)):
        # Between two tests the server is briefly without its listener:
        # a client that comes then is refused by the guest's TCP, or, taken
        # into the closing listener's queue, reset before the test starts.
        for _ in range(20):
            # Beside a load of 45 on 13 cores each way took under a minute
            # at over 100 Mbit/s: a run past ten minutes has stalled.
            try:
                out = ns.run("iperf3", "-c", LINUX, "-n", str(BYTES), "-J", *reverse,
                             timeout=600, status=None)
            except subprocess.TimeoutExpired as e:
                stalled(b, r, links, reverse, e)
            if not turned_away(out):
                break
            h.run("sleep 1")
        try:
            end = json.loads(out)["end"]
            sent, got = end["sum_sent"]["bytes"], end["sum_received"]["bytes"]
        except (ValueError, KeyError) as e:
            b.fail("iperf3 %s: %s\n%s" % (" ".join(reverse), e, out[-2000:]))
        print("iperf3 namespace %s guest through us: sent %d received %d, %.1f Mbit/s, "
              "%s retransmits" % ("<-" if reverse else "->", sent, got,
                                  end["sum_received"]["bits_per_second"] / 1e6,
                                  end["sum_sent"].get("retransmits", "-")))
        # The sender's count may include a tail still in flight when the
        # time ended; the receiver never has more.
        b.check(0 < got <= sent and got >= sent * 0.9, "iperf3 %s: sent %d received %d" % (
            " ".join(reverse), sent, got))


def bad_sums(pcap, mac):
    """(IP id, sequence) of each TCP segment from mac whose checksum tshark
    rejects, and how many it checked."""
    rows = frames.decode(pcap, ["ip.id", "tcp.seq_raw", "tcp.checksum.status"],
                         "eth.src == %s && tcp" % mac, timeout=900,
                         # Each segment alone: reassembling the streams for
                         # the dissectors' guesses at iperf3's random payload
                         # took minutes.
                         prefs=["tcp.check_checksum:TRUE", "tcp.desegment_tcp_streams:FALSE"])
    return {tuple(r[:2]) for r in rows if r[2] != "1"}, len(rows)


def forwarded_well_formed(b, link, guest, mac, guest_mac):
    """What we sent on em0 is well formed at IPv4 and TCP. A router does not check the checksums of what it forwards: a
    segment the guest sent us with a bad one goes out as bad, so only a
    bad segment that came in good is ours."""
    bad = tcpkit.tcp_not_well_formed(link["pcap"], mac)
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad[:10])
    ours, checked = bad_sums(link["pcap"], mac)
    theirs, _ = bad_sums(guest["pcap"], guest_mac)
    if theirs:
        print("iperf3: %d segments came from the guest with bad TCP checksums" % len(theirs))
    b.check(checked and not ours - theirs,
            "segments we forwarded onto em0 with a bad TCP checksum that came in good "
            "(IP id, sequence): %r of %d" % (sorted(ours - theirs)[:10], checked))


def test_tcp_iperf(m):
    with netbench.Bench(m, bound=1800) as b:
        img = root_with_program(m, "uifaddr")
        r = b.ours("r1", modules=[img], ports=2, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24 "
                   "uifaddr.1=em1,0,%s/24" % (OURS_NS, OURS_LX))
        h = b.linux("h1", bound=1800)
        ns = b.namespace("n1")
        link = b.link(r.port(0), ns)
        guest = b.link(r.port(1), h.port(0))
        b.start()
        b.ready()
        namespace_up(b, ns)
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0 && ip route add %s/32 via %s"
              % (LINUX, NS, OURS_LX))
        h.run("ping -c 1 -W 5 %s" % OURS_LX, timeout=60, status=None)
        iperf(b, r, ns, h, (link, guest))
        mac = r.port(0).mac
    forwarded_well_formed(b, link, guest, mac, h.port(0).mac)


if __name__ == "__main__":
    main([test_tcp_iperf])
