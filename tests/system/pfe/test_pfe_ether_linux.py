#!/usr/bin/env python3
"""The Linux guest behind a forwarding engine's Ethernet port: the guest's
eth0 is joined (a QEMU socket netdev) to port ge-11/0/0 of the test
engine's PIC model, whose relay carries the port's frames to our kernel as
TTP device frames and our kernel's TTP output back out of the port. Our
kernel makes units 10 (VLAN 10) and 20 (VLANs 20 and 30) through the
routing socket; Linux (8021q) makes eth0.10, the 802.1ad service VLAN
eth0.20 with the customer VLAN eth0.20.30 on it, and eth0.99, which no
unit takes, and sends ARP requests on each. Linux's frames reach units 10
and 20 and are counted there; eth0.99's stay on the engine; the frames our
kernel sends out of units 10 and 20 reach eth0.10 and eth0.20.30. tshark,
reading the capture of the port, checks the tags of every frame each side
sent."""
import contextlib
import re
import struct
import time

from systest import main, user_program
import em_peer
import frames
import netbench
import pfe_engine as P
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, PFPC, bench_neighbour
from pfe.test_pfe_ether import DEV, engine_session

ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
COUNTED = re.compile(r"selftest: pfeether relay unit 10 in (\d+) unit 20 in (\d+) "
                     r"device frames (\d+)")
LINUX_SETUP = [
    "ip link set eth0 up",
    "ip link add link eth0 name eth0.10 type vlan id 10",
    "ip link add link eth0 name eth0.20 type vlan proto 802.1ad id 20",
    "ip link add link eth0.20 name eth0.20.30 type vlan id 30",
    "ip link add link eth0 name eth0.99 type vlan id 99",
    "for i in eth0.10 eth0.20 eth0.20.30 eth0.99; do ip link set $i up; done",
    "ip addr add 10.10.0.2/24 dev eth0.10",
    "ip addr add 10.20.0.2/24 dev eth0.20.30",
    "ip addr add 10.99.0.2/24 dev eth0.99",
]


@contextlib.contextmanager
def engine_port(m, mode):
    """Our kernel in self-test MODE behind the test engine, the Linux guest
    on the engine's port ge-11/0/0; yields once the port's VLAN map reached
    the engine: (bench, ours, linux, session, PIC model, relay, the port's
    link)."""
    with netbench.Bench(m, bound=400) as b:
        r = b.ours("re", append="selftest=pfe," + mode,
                   modules=[user_program(m, "uvlan") + " type=exec_image"],
                   ready=r"^selftest: pfe ready$")
        h = b.linux("h1", kmods=["8021q"])
        engine_end, port_end = b.wire("eng"), b.wire("ge0")
        b.link(r.port(0), engine_end, capture=False)
        link = b.link(h.port(0), port_end)
        b.start()
        b.ready()
        eng = P.Engine(engine_end, ENGINE_MAC, ENGINE_ADDR)
        bench_neighbour(b, r, eng)
        model = P.PicModel(PFPC, {0: 4})
        conn = engine_session(r, eng, 0x4760, model, guest_mac=r.port(0).mac)
        relay = P.PortRelay(conn, model, em_peer.mac_bytes(r.port(0).mac), GUEST_ADDR)
        relay.add_port(DEV, port_end)

        def ready():
            relay.pump()
            return ("selftest: pfeether relay ready" in r.text() and
                    len(model.chan_unit) == 3 and not conn.unacked)
        conn.run(180, until=ready)
        b.check(ready(), "the port's VLAN map never reached the engine: %r %r" %
                (model.chans, model.faults))
        # The tests type at the Linux guest between their polls.
        with eng.hellos_kept():
            yield b, r, h, conn, model, relay, link


def tags_seen(link, h_mac):
    """tshark on the port's capture: the set of (type, 802.1ad id, VLAN id,
    inner type) of each sender ("linux", "ours" or "other") and frame
    kind (an 802.1ad service tag is decoded apart from the 802.1Q tags)."""
    rows = frames.decode(link["pcap"], ["eth.src", "eth.type", "ieee8021ad.id", "vlan.id",
                                        "vlan.etype"])
    ours = em_peer.mac_bytes("00:05:85:7f:00:01")
    seen = {}
    for src, etype, svid, vid, inner in rows:
        key = "linux" if em_peer.mac_bytes(src) == h_mac else \
            "ours" if em_peer.mac_bytes(src) == ours else "other"
        seen.setdefault(key, set()).add((etype, svid, vid, inner))
    return seen


def wrong_cookies(relay, model):
    """The device frames the relay refused whose cookie names no channel of
    the port even at the end. A unit's frames and its channel's record take
    separate ways to the engine (TTP and the peer connection), so on a
    loaded host a first ARP request can arrive before the record; its
    cookie must still name the channel the record then brings."""
    wrong = []
    for name, h in relay.refused:
        unit = model.units.get(h[3])
        dindex = unit[0] if unit is not None else h[3]
        n = model.cookie_len(dindex)
        if model.cookie_tags(dindex, h[8][:n]) is None:
            wrong.append((name, h))
    return wrong


def own_headers(relay, model):
    """What our kernel wrote in each device frame it sent on a unit,
    before the port pushed anything: the set of (the channel's innermost
    (TPID, VLAN id), the frame's own first (type, VLAN id), the type after
    it). A unit's frame carries that one tag itself."""
    rows = set()
    for h in relay.ttp:
        if h is None or h[0] != P.TTP_OUT_DEVICE:
            continue
        # The header names the unit, or the port itself.
        unit = model.units.get(h[3])
        dindex = unit[0] if unit is not None else h[3]
        n = model.cookie_len(dindex)
        frame = h[8][:h[4]]
        tags = model.cookie_tags(dindex, frame[:n]) if n else None
        if not tags or len(frame) < n + 18:
            continue
        tpid, tci, after = struct.unpack_from("!HHH", frame, n + 12)
        rows.add((tuple(tags[-1]), (tpid, tci & 0xfff), after))
    return rows


def test_linux_vlan_subinterfaces_reach_their_units(m):
    with engine_port(m, "pfeetherttp") as (b, r, h, conn, model, relay, link):
        for line in LINUX_SETUP:
            h.run(line)
        h.background("tcpdump -l -nn -e -i eth0.10 ether proto 0x88b5", "/tmp/rx10")
        h.background("tcpdump -l -nn -e -i eth0.20.30 ether proto 0x88b5", "/tmp/rx20")
        # Our frames leave once the units have counted four of Linux's: on
        # a loaded host a capture not yet open by then misses them.
        for rx in ("/tmp/rx10", "/tmp/rx20"):
            b.check("listening on" in h.wait_file(rx, "listening on", 60),
                    "tcpdump did not start on %s" % rx)
        for dev, target in (("eth0.10", "10.10.0.1"), ("eth0.20.30", "10.20.0.1"),
                            ("eth0.99", "10.99.0.1")):
            h.background("arping -c 40 -I %s %s" % (dev, target), "/tmp/arp-" + dev)

        def out_both():
            relay.pump()
            return "selftest: pfeether relay out" in r.text() and len(relay.out) >= 2
        conn.run(120, until=out_both)
        mt = COUNTED.search(r.text())
        b.check(mt is not None, "the units never counted Linux's frames")
        n10, n20, ndev = map(int, mt.groups())
        b.check(n10 >= 4 and n20 >= 4 and ndev >= n10 + n20,
                "counted: unit 10 %d, unit 20 %d, device frames %d" % (n10, n20, ndev))
        b.check(out_both(), "our frames never left the port: %r" % relay.out)
        b.check(not model.faults, "the PIC model's faults %r" % model.faults)
        # What the relay did with Linux's frames, by their tags.
        dev = model.port_index(DEV)
        unit = {n: i for i, (d, n) in model.units.items() if d == dev}
        h_mac = em_peer.mac_bytes(h.port(0).mac)
        by_tags = {}
        for _, u, f in relay.sent:
            if f[6:12] == h_mac:
                by_tags.setdefault(tuple(P.vlan_tags(f)), set()).add(u)
        b.check(by_tags == {(10,): {unit[10]}, (20, 30): {unit[20]}},
                "Linux's frames went to units %r (units %r)" % (by_tags, unit))
        dropped = {tuple(P.vlan_tags(f)) for _, f in relay.dropped if f[6:12] == h_mac}
        # (eth0 and the service VLAN eth0.20 send IPv6 frames of their own:
        # no unit takes an untagged frame or a service tag alone.)
        b.check((99,) in dropped and dropped <= {(99,), (20,), ()},
                "dropped on the engine %r" % dropped)
        # Linux took our frames on the subinterfaces of their tags.
        rx10 = h.wait_file("/tmp/rx10", "relay 10", 30)
        rx20 = h.wait_file("/tmp/rx20", "relay 20", 30)
        b.check("0x88b5" in rx10 or "88b5" in rx10, "eth0.10 saw %r" % rx10)
        b.check("0x88b5" in rx20 or "88b5" in rx20, "eth0.20.30 saw %r" % rx20)
        arp = h.run("cat /tmp/arp-eth0.10")
        b.check("ARPING" in arp, "arping did not run: %r" % arp)
        conn.close()
    # tshark on the port's capture: every tag as each side put it.
    seen = tags_seen(link, h_mac)
    arp_linux = {("0x8100", "", "10", "0x0806"), ("0x88a8", "20", "30", "0x0806"),
                 ("0x8100", "", "99", "0x0806")}
    want_ours = {("0x8100", "", "10", "0x88b5"), ("0x88a8", "20", "30", "0x88b5")}
    if not arp_linux <= seen.get("linux", set()) or seen.get("ours") != want_ours or \
            "other" in seen:
        raise AssertionError("tshark saw %r on the port" % seen)


ARPS = re.compile(r"selftest: pfeether arp in \d+ requests out (\d+) replies in (\d+)")
# The stacks' counters, whole: the line follows the pings' status.
COUNTERS_LINE = re.compile(r"selftest: pfeether arp in [^\n]* badtag \d+\r?\n")
PINGS = re.compile(r"uvlan: ping 10\.(10|20)\.0\.2 5 transmitted, (\d+) received")
PINGS6 = re.compile(r"uvlan: ping6 fd(10|20)::2 5 transmitted, (\d+) received")


def test_arp_and_ping_both_ways_with_the_units_tags(m):
    """IPv4 on units 10 (10.10.0.1/24) and 20 (10.20.0.1/24). Linux's ARP
    requests for an address not ours start it; our kernel pings Linux's
    10.10.0.2 and 10.20.0.2, resolving them by ARP through the engine's
    port; then Linux, its neighbours forgotten, pings our addresses from
    eth0.10 and eth0.20.30, resolving them by ARP in turn. IPv6 the same
    both ways: our kernel pings fd10::2 and fd20::2, Linux our fd10::1
    and fd20::1 (units 10 and 20), each resolving the other by neighbour
    discovery. Our ARP, IPv4 and IPv6 frames leave our kernel behind the
    unit's cookie with the unit's one header tag; tshark checks the port
    saw each with its unit's tags."""
    with engine_port(m, "pfeetherping") as (b, r, h, conn, model, relay, link):
        for line in LINUX_SETUP:
            h.run(line)
        h.run("ip addr add fd10::2/64 dev eth0.10 nodad")
        h.run("ip addr add fd20::2/64 dev eth0.20.30 nodad")
        for dev, other in (("eth0.10", "10.10.0.9"), ("eth0.20.30", "10.20.0.9")):
            h.background("arping -c 6 -I %s %s" % (dev, other), "/tmp/arp-" + dev)

        def pinged():
            relay.pump()
            return COUNTERS_LINE.search(r.text()) is not None
        conn.run(240, until=pinged)
        b.check(pinged(), "our kernel's pings never ended")
        got = dict(PINGS.findall(r.text()))
        got.update({"6_" + k: v for k, v in PINGS6.findall(r.text())})
        b.check(set(got) == {"10", "20", "6_10", "6_20"} and
                all(int(n) >= 4 for n in got.values()),
                "our pings to Linux: %r; out of the port %r; to us %r" %
                (got, [f[:26].hex() for _, f in relay.out],
                 [f[:26].hex() for _, _, f in relay.sent][-12:]))
        mt = ARPS.search(r.text())
        b.check(mt is not None and int(mt.group(1)) >= 2 and int(mt.group(2)) >= 2,
                "our ARP requests and Linux's replies: %r" % (mt and mt.group(0)))
        h.run("ip neigh flush all")
        for target in ("10.10.0.1", "10.20.0.1"):
            h.background("ping -c 5 -W 3 %s" % target, "/tmp/ping-" + target)
        t0 = time.time()
        conn.run(30, until=lambda: relay.pump() or time.time() - t0 > 12)
        for target in ("10.10.0.1", "10.20.0.1"):
            out = h.wait_file("/tmp/ping-" + target, "packets transmitted", 40)
            mt = re.search(r"5 packets transmitted, (\d+) received", out)
            b.check(mt is not None and int(mt.group(1)) >= 4,
                    "Linux's ping of %s: %r" % (target, out))
        # IPv6: Linux resolves our addresses by neighbour discovery and
        # pings them; our solicitations, advertisements and echo replies
        # leave with the unit's tags.
        for target in ("fd10::1", "fd20::1"):
            h.background("ping -6 -c 5 -W 3 %s" % target, "/tmp/ping-" + target)
        t0 = time.time()
        conn.run(30, until=lambda: relay.pump() or time.time() - t0 > 12)
        for target in ("fd10::1", "fd20::1"):
            out = h.wait_file("/tmp/ping-" + target, "packets transmitted", 40)
            mt = re.search(r"5 packets transmitted, (\d+) received", out)
            b.check(mt is not None and int(mt.group(1)) >= 4,
                    "Linux's ping of %s: %r; out of the port %r" %
                    (target, out, [f[:26].hex() for _, f in relay.out
                                   if b"\x86\xdd" in f[12:22]][-6:]))
        neigh = h.run("ip neigh show")
        for addr in ("10.10.0.1", "10.20.0.1"):
            b.check(re.search(r"%s dev \S+ lladdr 00:05:85:7f:00:01" % re.escape(addr), neigh),
                    "Linux did not learn our %s by ARP: %r" % (addr, neigh))
        wrong = wrong_cookies(relay, model)
        b.check(not wrong, "device frames without their unit's cookie %r" % wrong)
        b.check(not model.faults, "the PIC model's faults %r" % model.faults)
        b.check("selftest: pfeether pings status 0" in r.text(), "the ping program failed")
        b.check(not any("panic" in l for l in r.text().splitlines()), "panic")
        h_mac = em_peer.mac_bytes(h.port(0).mac)
        own = own_headers(relay, model)
        conn.close()
    # Our ARP, IPv4 and IPv6 frames each carry their unit's one tag in
    # their own header (unit 20: the inner pair; the port adds VLAN 20).
    want_own = {(inner, inner, e) for inner in ((0x8100, 10), (0x8100, 30))
                for e in (0x0806, 0x0800, 0x86dd)}
    if own != want_own:
        raise AssertionError("our frames' own headers %r" % sorted(own))
    seen = tags_seen(link, h_mac)
    # ARP (requests and replies), IPv4 (echo requests and replies) each
    # way and IPv6 (neighbour discovery, echo replies), every frame of
    # ours with its unit's tags.
    want = {(t, s, v, e) for (t, s, v) in (("0x8100", "", "10"), ("0x88a8", "20", "30"))
            for e in ("0x0806", "0x0800", "0x86dd")}
    if seen.get("ours") != want or not want <= seen.get("linux", set()) or "other" in seen:
        raise AssertionError("tshark saw %r on the port" % seen)


if __name__ == "__main__":
    main([test_linux_vlan_subinterfaces_reach_their_units,
          test_arp_and_ping_both_ways_with_the_units_tags])
