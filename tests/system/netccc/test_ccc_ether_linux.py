#!/usr/bin/env python3
"""Two Linux guests ping each other through a circuit cross-connect of our
kernel. Behind the test forwarding engine, a user program (uccceth) builds
it through the routing socket as the routing daemon does: units
ge-11/0/0.10 and ge-11/0/1.10 (VLAN 10, the VLAN cross-connect
encapsulation) with the cross-connect family, each unit's cross-connect
next hop, and the two circuit routes of the MPLS table joining them; a
third unit, ge-11/0/2.10, has the family but no circuit route. Guest h1 is
on ge-11/0/0 (its second port on ge-11/0/2), guest h2 on ge-11/0/1; on VLAN
10 they resolve each other (ARP) and ping. tshark reads the captures of
both guests' ports: every frame one guest's port sent on VLAN 10 is on the
other guest's port, byte for byte, and nothing else came out of the
circuit; ARP requests, replies and echo requests and replies are among
them. What h1's second port sends into the unit without a circuit route
leaves by no port."""
import json
import re
import subprocess

from systest import main  # noqa: E402
import em_peer  # noqa: E402
import frames  # noqa: E402
import netbench  # noqa: E402
from engine_ports import PORTS, boot_ours, engine_ports, link_engine, pump_until  # noqa: E402
from netvpls.test_vpls_linux import pinged, vlan10  # noqa: E402

H1, H2 = "10.77.0.1", "10.77.0.2"
BUILT = "uccceth: cross-connect built"
ETHERTYPE_VLAN, ETHERTYPE_ARP, ETHERTYPE_IP = 0x8100, 0x0806, 0x0800


def raw_frames(pcap):
    """Every frame of the capture, as bytes, in order (tshark's own
    reading of the file)."""
    r = subprocess.run([frames.tshark(), "-r", pcap, "-n", "-T", "json", "-x"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError("tshark -r %s failed: %s" % (pcap, r.stderr.strip()))
    return [bytes.fromhex(p["_source"]["layers"]["frame_raw"][0]) for p in json.loads(r.stdout)]


def on_vlan10_from(frames_, mac):
    return [f for f in frames_ if f[6:12] == mac and len(f) >= 18 and
            int.from_bytes(f[12:14], "big") == ETHERTYPE_VLAN and
            int.from_bytes(f[14:16], "big") & 0xfff == 10]


def kind(f):
    """ARP request/reply, ICMP echo request/reply of a VLAN-10 frame."""
    t = int.from_bytes(f[16:18], "big")
    if t == ETHERTYPE_ARP and len(f) >= 26:
        return "arp%d" % int.from_bytes(f[24:26], "big")
    if t == ETHERTYPE_IP and len(f) >= 18 + 21 and f[18 + 9] == 1:
        return "icmp%d" % f[18 + 20]
    return "other"


def wait_ping(b, r, conn, relay, h, target, out):
    h.background("ping -c 5 -W 3 %s" % target, out)
    text = ""
    for _ in range(60):
        conn.run(2, until=lambda: relay.pump() and False)
        text = h.run("cat %s" % out)
        if "packets transmitted" in text:
            break
        b.check(r.alive(), "our kernel stopped")
    b.check(pinged(text), "%s's ping of %s: %r; kernel %s" %
            (h.name, target, text, r.text()[-1500:]))


def no_circuit_drops(b, h1, conn, relay):
    """The unit without a circuit route takes h1's second port's frames and
    sends them nowhere."""
    for line in ("ip link set eth1 up",
                 "ip link add link eth1 name eth1.10 type vlan id 10",
                 "ip link set eth1.10 up",
                 "ip addr add 10.78.0.1/24 dev eth1.10"):
        h1.run(line)
    mac = em_peer.mac_bytes(h1.port(1).mac)
    h1.background("arping -c 3 -I eth1.10 10.78.0.9", "/tmp/arp-nocircuit")
    b.check(pump_until(conn, relay, 60, lambda: sum(
        1 for name, _, f in relay.sent if name == PORTS[2] and f[6:12] == mac) >= 3),
        "h1's frames never came in on %s" % PORTS[2])
    # Its last frame had a round of the relay to come back out.
    conn.run(3, until=lambda: relay.pump() and False)
    b.check(not [name for name, f in relay.out if f[6:12] == mac],
            "frames of the unit without a circuit left by %r" %
            [name for name, f in relay.out if f[6:12] == mac])


def test_two_guests_through_an_ethernet_cross_connect(m):
    with netbench.Bench(m, bound=500) as b:
        r = boot_ours(b, "uccceth")
        h1 = b.linux("h1", kmods=["8021q"], ports=2)
        h2 = b.linux("h2", kmods=["8021q"])
        engine_end = link_engine(b, r)
        ends = [b.wire("ge%d" % i) for i in range(3)]
        links = [b.link(h1.port(0), ends[0]), b.link(h2.port(0), ends[1]),
                 b.link(h1.port(1), ends[2])]
        b.start()
        b.ready()
        with engine_ports(b, r, engine_end, ends, 3, BUILT) as (conn, relay):
            b.check(re.search(r"^uccceth: circuit from ge-11/0/1 ok$", r.text(), re.M),
                    "no circuit route: %s" % r.text()[-1500:])
            vlan10(h1, H1)
            vlan10(h2, H2)
            wait_ping(b, r, conn, relay, h1, H2, "/tmp/ping1")
            wait_ping(b, r, conn, relay, h2, H1, "/tmp/ping2")
            h1.background("arping -c 3 -I eth0.10 %s" % H2, "/tmp/arp1")
            b.check(pump_until(conn, relay, 60, lambda: "Received" in h1.run(
                "cat /tmp/arp1")), "h1's arping: %r" % h1.run("cat /tmp/arp1"))
            neigh = h1.run("ip neigh show dev eth0.10")
            b.check(h2.port(0).mac.lower() in neigh.lower(), "h1 did not learn h2: %r" % neigh)
            no_circuit_drops(b, h1, conn, relay)
            b.check(not relay.refused, "device frames refused by the engine %r" %
                    relay.refused)
            conn.close()
    # Each guest's port as its capture shows it: what one sent on VLAN 10
    # is what the other received, byte for byte, in the same order (a frame
    # or two the host's UDP links lose under load is forgiven).
    a, c = raw_frames(links[0]["pcap"]), raw_frames(links[1]["pcap"])
    kinds = set()
    for sender, here, there in ((h1, a, c), (h2, c, a)):
        mac = em_peer.mac_bytes(sender.port(0).mac)
        sent, came = on_vlan10_from(here, mac), on_vlan10_from(there, mac)
        changed = [f.hex() for f in came if f not in sent]
        if changed:
            raise AssertionError("%s's frames changed or invented on the far port: %r" %
                                 (sender.name, changed[:4]))
        it = iter(sent)
        if not all(any(f == g for g in it) for f in came):
            raise AssertionError("%s's frames reordered on the far port" % sender.name)
        if len(sent) - len(came) > 2 or len(came) < 10:
            raise AssertionError("%s sent %d frames on VLAN 10, %d came out" %
                                 (sender.name, len(sent), len(came)))
        kinds |= {kind(f) for f in came}
    wanted = {"arp1", "arp2", "icmp8", "icmp0"}
    if not wanted <= kinds:
        raise AssertionError("through the circuit only %r" % sorted(kinds))


if __name__ == "__main__":
    main([test_two_guests_through_an_ethernet_cross_connect])
