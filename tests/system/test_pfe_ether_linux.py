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
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main
import em_peer
import frames
import netbench
import pfe_engine as P
from test_pfe import ENGINE_ADDR, GUEST_ADDR, NEIGHBOUR, PFPC
from test_pfe_ether import DEV, engine_session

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


def test_linux_vlan_subinterfaces_reach_their_units(m):
    here = os.path.dirname(os.path.abspath(m.kernel))
    with netbench.Bench(m, bound=400) as b:
        r = b.ours("re", append="selftest=pfe,pfeetherttp",
                   modules=[os.path.join(here, "user", "uvlan") + " type=exec_image"],
                   ready=r"^selftest: pfe ready$")
        h = b.linux("h1", kmods=["8021q"])
        engine_end, port_end = b.wire("eng"), b.wire("ge0")
        b.link(r.port(0), engine_end, capture=False)
        link = b.link(h.port(0), port_end)
        b.start()
        b.ready()
        eng = P.Engine(engine_end, ENGINE_MAC, ENGINE_ADDR)
        while NEIGHBOUR not in r.text().splitlines():
            eng.send_hello()
            em_peer.wait_for(lambda: NEIGHBOUR in r.text().splitlines(), 0.3)
            b.check(r.alive(), "our kernel stopped")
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
        for line in LINUX_SETUP:
            h.run(line)
        h.background("tcpdump -l -nn -e -i eth0.10 ether proto 0x88b5", "/tmp/rx10")
        h.background("tcpdump -l -nn -e -i eth0.20.30 ether proto 0x88b5", "/tmp/rx20")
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
    # tshark on the port's capture: every tag as each side put it (an
    # 802.1ad service tag is decoded apart from the 802.1Q tags).
    rows = frames.decode(link["pcap"], ["eth.src", "eth.type", "ieee8021ad.id", "vlan.id",
                                        "vlan.etype"])
    ours = em_peer.mac_bytes("00:05:85:7f:00:01")
    seen = {}
    for src, etype, svid, vid, inner in rows:
        key = "linux" if em_peer.mac_bytes(src) == h_mac else \
            "ours" if em_peer.mac_bytes(src) == ours else "other"
        seen.setdefault(key, set()).add((etype, svid, vid, inner))
    arp_linux = {("0x8100", "", "10", "0x0806"), ("0x88a8", "20", "30", "0x0806"),
                 ("0x8100", "", "99", "0x0806")}
    want_ours = {("0x8100", "", "10", "0x88b5"), ("0x88a8", "20", "30", "0x88b5")}
    if not arp_linux <= seen.get("linux", set()) or seen.get("ours") != want_ours or \
            "other" in seen:
        raise AssertionError("tshark saw %r on the port" % seen)

if __name__ == "__main__":
    main([test_linux_vlan_subinterfaces_reach_their_units])
