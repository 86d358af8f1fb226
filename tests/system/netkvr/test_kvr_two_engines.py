#!/usr/bin/env python3
"""Session replication's transport between two of our kernels, the
routing engines of slots 0 and 1 of one chassis. Each runs uifaddr, which
puts its internal address (10.0.0.4 for slot 0, 10.0.0.5 for slot 1) on
em0 in route table 1, the internal table, through the routing socket as
the interface daemon would; the two em0 ports share one link. A chassis
resolves the internal table's neighbours through TNP; this bench has none,
so debug.enable_iri_arp lets ARP do it (without it the table's resolver
refuses every packet with EHOSTUNREACH). With
net.kvr.enable set on both, slot 0 listens on its internal address, slot 1
opens the two connections to port 15001, and both report replication
active with every client started (the packet layer last); switched off, both report it inactive again, and switched on once
more it comes back. tshark, reading the link's capture, finds exactly two
connections to 15001 per start, each from slot 1's internal address to
slot 0's, opened with SYN and SYN-ACK and closed again when replication
went off, and nothing else of ours sent to the port."""
import re
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

INTERNAL = ("10.0.0.4", "10.0.0.5")
PORT = 15001
READY = r"^uifaddr: ready 1$"


def boot(b, slot):
    append = "uifaddr.0=em0,0,%s/24,1 debug.re_slotid=%d" % (INTERNAL[slot], slot)
    return b.ours("re%d" % slot, program="uifaddr", ports=1, append=append, ready=READY)


def sysctl(r, name, value=None):
    r.send("sysctl %s%s\n" % (name, "" if value is None else " %d" % value))
    m = r.expect(r"^uifaddr: (sysctl %s (-?\d+)|refused [^\r\n]*)\r?\n" % re.escape(name), 60)
    return int(m.group(2)) if m.group(2) is not None else None


def until_active(b, engines, want, seconds):
    """Polls net.kvr.active on each engine until it reads want."""
    end = time.time() + seconds
    states = {}
    while time.time() < end:
        states = {r.name: sysctl(r, "net.kvr.active") for r in engines}
        if all(v == want for v in states.values()):
            return True
        time.sleep(1)
    b.fail("net.kvr.active did not become %d: %r" % (want, states))
    return False


def test_two_engines_open_the_replication_connections(m):
    with netbench.Bench(m, bound=600) as b:
        re0, re1 = boot(b, 0), boot(b, 1)
        link = b.link(re0.port(0), re1.port(0))
        b.start()
        b.ready(300)
        for r, slot in ((re0, 0), (re1, 1)):
            b.check("uifaddr: em0.0 %s/24 device 0 unit 0 family 0 address 0" % INTERNAL[slot]
                    in r.text(), "%s: no internal address" % r.name)
            b.check(sysctl(r, "net.kvr.active") == 0, "%s: active before enable" % r.name)
        for r in (re0, re1):
            b.check(sysctl(r, "net.kvr.loglevel", 6) == 6, "%s: log level refused" % r.name)
            # The internal table resolves its neighbours through TNP on a
            # chassis; this bench has no TNP, so ARP does it.
            b.check(sysctl(r, "debug.enable_iri_arp", 1) == 1, "%s: internal ARP refused" % r.name)
        starts = 2
        for turn in range(starts):
            for r in (re0, re1):
                b.check(sysctl(r, "net.kvr.enable", 1) == 1, "%s: enable refused" % r.name)
            # The client retries every 10 seconds until the server listens.
            until_active(b, (re0, re1), 1, 120)
            # Every client of the transport started, the packet layer last.
            for r in (re0, re1):
                for line in ("SDRL global state initialized",
                             "kvr_psrm_init(): PSRM global state initialized",
                             "kvr_prl_init(): PRL global state initialized"):
                    b.check(r.text().count(line) == turn + 1,
                            "%s: start %d without %r" % (r.name, turn + 1, line))
            # The client goes first, so that it never tries again against a
            # server that went.
            for r in (re1, re0):
                b.check(sysctl(r, "net.kvr.enable", 0) == 0, "%s: disable refused" % r.name)
            until_active(b, (re0, re1), 0, 60)
            # Switched off (reason 2), or for the server the client's
            # connections going first (reason 3).
            gone = r"kvr_prl_cleanup_handler\(\): PRL global state cleaned up because of reason [23]"
            for r in (re0, re1):
                b.check(len(re.findall(gone, r.text())) == turn + 1,
                        "%s: stop %d without the packet layer's clean-up" % (r.name, turn + 1))
        for r in (re0, re1):
            b.check("panic" not in r.text(), "%s: panic" % r.name)
    check_capture(b, b.pcap(link), starts)


def check_capture(b, pcap, starts):
    """The connections to 15001 as tshark decodes them: SYNs only from slot
    1's internal address to slot 0's, each answered, two per start, each
    closed again."""
    rows = frames.decode(pcap, ["ip.src", "ip.dst", "tcp.srcport", "tcp.dstport",
                                "tcp.flags.syn", "tcp.flags.ack", "tcp.flags.fin",
                                "tcp.flags.reset"], "tcp.port == %d" % PORT)
    syns, synacks, ends, strangers = set(), set(), set(), []
    for src, dst, sport, dport, syn, ack, fin, rst in rows:
        is_syn = syn in ("1", "True")
        is_ack = ack in ("1", "True")
        if int(dport) == PORT:
            if (src, dst) != (INTERNAL[1], INTERNAL[0]):
                strangers.append((src, dst, sport, dport))
            if is_syn and not is_ack:
                syns.add(int(sport))
        else:
            if (src, dst) != (INTERNAL[0], INTERNAL[1]):
                strangers.append((src, dst, sport, dport))
            if is_syn and is_ack:
                synacks.add(int(dport))
        if fin in ("1", "True") or rst in ("1", "True"):
            ends.add(int(sport) if int(dport) == PORT else int(dport))
    b.check(not strangers, "segments of the port between other ends: %r" % strangers[:5])
    b.check(len(syns) == 2 * starts, "connections opened: %r" % sorted(syns))
    b.check(syns == synacks, "SYNs %r answered by %r" % (sorted(syns), sorted(synacks)))
    b.check(syns <= ends, "connections never closed: %r" % sorted(syns - ends))


if __name__ == "__main__":
    main([test_two_engines_open_the_replication_connections])
