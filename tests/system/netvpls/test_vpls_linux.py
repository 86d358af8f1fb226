#!/usr/bin/env python3
"""Two Linux guests ping each other through a VPLS instance of our kernel.
Our kernel, behind the test forwarding engine, builds the instance from a
user program through the routing socket as the routing daemon does: a
route table of the VPLS family and units ge-11/0/0.10, ge-11/0/1.10 and
ge-11/0/2.10 (VLAN 10, the VLAN VPLS encapsulation) bound to it. The
engine's PIC model relays each port's frames to our kernel as TTP device
frames and puts the kernel's TTP output on its ports. Guest h1 is on
ge-11/0/0 (and listens on ge-11/0/2 with its second port), guest h2 on
ge-11/0/1; each pings the other on VLAN 10 (IPv6 off, for quiet). h1's first ARP request, to
an unknown destination, is flooded out of both other ports; every frame
between the two guests after it goes to a learnt address and leaves by
that address's port alone, never by ge-11/0/2, byte for byte as it came
in. When h1's address then turns up on ge-11/0/2, it moves there: h2's
next frame to it leaves by ge-11/0/2. tshark, reading the captures of both ports, finds the guests' echo
requests and replies on the far port as they were sent, VLAN 10 kept."""
import contextlib
import re

from systest import main, user_program
import em_peer
import frames
import netbench
import pfe_engine as P
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, NEIGHBOUR, PFPC
from pfe.test_pfe_ether import engine_session

ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
PORTS = ["ge-%d/0/%d" % (PFPC, i) for i in range(3)]
H1, H2 = "10.77.0.1", "10.77.0.2"
# The ping after the move, told apart by its size (its frame: 14 + 4 +
# 20 + 8 + this).
MOVED_SIZE = 100


def vlan10(h, address):
    for line in ("sysctl -w net.ipv6.conf.all.disable_ipv6=1",
                 "sysctl -w net.ipv6.conf.default.disable_ipv6=1",
                 "ip link set eth0 up",
                 "ip link add link eth0 name eth0.10 type vlan id 10",
                 "ip link set eth0.10 up",
                 "ip addr add %s/24 dev eth0.10" % address):
        h.run(line)


@contextlib.contextmanager
def instance(m, append=""):
    """Our kernel with the instance built, the engine relaying its three
    ports, the guests on them: (bench, ours, h1, h2, session, relay,
    links of ge-11/0/0 and ge-11/0/1). append: more of the kernel's
    command line."""
    with netbench.Bench(m, bound=500) as b:
        r = b.ours("re", append=("selftest=pfe,pfevpls " + append).strip(),
                   modules=[user_program(m, "uvplsinst") + " type=exec_image"],
                   ready=r"^selftest: pfe ready$")
        h1 = b.linux("h1", kmods=["8021q"], ports=2)
        h2 = b.linux("h2", kmods=["8021q"])
        engine_end = b.wire("eng")
        ends = [b.wire("ge%d" % i) for i in range(3)]
        b.link(r.port(0), engine_end, capture=False)
        links = [b.link(h1.port(0), ends[0]), b.link(h2.port(0), ends[1]),
                 b.link(h1.port(1), ends[2])]
        b.start()
        b.ready()
        eng = P.Engine(engine_end, ENGINE_MAC, ENGINE_ADDR)
        while NEIGHBOUR not in r.text().splitlines():
            eng.send_hello()
            em_peer.wait_for(lambda: NEIGHBOUR in r.text().splitlines(), 0.3)
            b.check(r.alive(), "our kernel stopped")
        model = P.PicModel(PFPC, {0: 4})
        conn = engine_session(r, eng, 0x4770, model, guest_mac=r.port(0).mac)
        relay = P.PortRelay(conn, model, em_peer.mac_bytes(r.port(0).mac), GUEST_ADDR)
        for name, end in zip(PORTS, ends):
            relay.add_port(name, end)

        def ready():
            relay.pump()
            return "selftest: pfevpls ready" in r.text() and \
                len(model.chan_unit) >= 3 and not conn.unacked
        conn.run(180, until=ready)
        b.check(ready(), "the instance never reached the engine: %r %r %s" %
                (model.chans, model.faults, r.text()[-2000:]))
        b.check("uvplsinst: instance built" in r.text(), "the instance was not built")
        with eng.hellos_kept():
            yield b, r, h1, h2, conn, relay, links[:2]


def pinged(out):
    mt = re.search(r"(\d+) packets transmitted, (\d+) received", out)
    return mt is not None and int(mt.group(2)) >= 4


def ping(b, r, conn, relay, h, target, out):
    """h pings target five times while the relay runs between the polls
    of its output file; checks that four replies came back."""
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


def pump_until(conn, relay, seconds, cond):
    conn.run(seconds, until=lambda: relay.pump() or cond())
    return cond()


def moved_to_third_port(b, h1, h2, conn, relay, mac1, mac2):
    """h1's address turns up on ge-11/0/2 (its second port sends with it on
    VLAN 10): the address moves there, and h2's next frame to it leaves by
    ge-11/0/2 alone."""
    for line in ("ip link add link eth1 name eth1.10 type vlan id 10",
                 "ip link set eth1.10 address %s" % h1.port(0).mac,
                 "ip link set eth1.10 up",
                 "ip addr add 10.78.0.1/24 dev eth1.10"):
        h1.run(line)
    sent = len(relay.sent)
    h1.background("arping -c 3 -I eth1.10 10.78.0.9", "/tmp/arp-move")
    b.check(pump_until(conn, relay, 60, lambda: any(
        name == PORTS[2] and f[6:12] == mac1 for name, _, f in relay.sent[sent:])),
        "h1's frames never came in on %s" % PORTS[2])
    out = len(relay.out)
    h2.background("ping -c 1 -W 3 -s %d %s" % (MOVED_SIZE, H1), "/tmp/ping-moved")

    def to_h1():
        return [name for name, f in relay.out[out:] if f[0:6] == mac1 and f[6:12] == mac2]
    b.check(pump_until(conn, relay, 60, lambda: bool(to_h1())), "h2's ping never left")
    b.check(to_h1()[0] == PORTS[2], "h2's frame to the moved address left by %r" % to_h1())


def test_two_guests_ping_through_the_instance(m):
    with instance(m) as (b, r, h1, h2, conn, relay, links):
        vlan10(h1, H1)
        vlan10(h2, H2)
        h1.run("ip link set eth1 up")
        mac1 = em_peer.mac_bytes(h1.port(0).mac)
        mac2 = em_peer.mac_bytes(h2.port(0).mac)
        for h, target, out in ((h1, H2, "/tmp/ping1"), (h2, H1, "/tmp/ping2")):
            ping(b, r, conn, relay, h, target, out)
        conn.run(2, until=lambda: relay.pump() and False)
        neigh = h1.run("ip neigh show dev eth0.10")
        b.check(h2.port(0).mac.lower() in neigh.lower(), "h1 did not learn h2: %r" % neigh)
        h1_mac, h2_mac = h1.port(0).mac.lower(), h2.port(0).mac.lower()
        # Where the kernel sent the guests' frames, by their addresses.
        between = {(mac1, mac2), (mac2, mac1)}
        out_of = {}
        flooded = set()
        for name, f in relay.out:
            if (f[6:12], f[0:6]) in between:
                out_of.setdefault(name, set()).add(f[6:12])
            if f[0:6] == b"\xff" * 6 and f[6:12] == mac1:
                flooded.add(name)
        b.check({PORTS[1], PORTS[2]} <= flooded,
                "h1's broadcasts left by %r" % sorted(flooded))
        b.check(out_of == {PORTS[0]: {mac2}, PORTS[1]: {mac1}},
                "frames between the guests left by %r" % out_of)
        b.check(not relay.refused, "device frames refused by the engine %r" % relay.refused)
        # Every frame between the guests left as it came in, byte for byte.
        came_in = {f for _, _, f in relay.sent}
        changed = [f.hex() for _, f in relay.out if (f[6:12], f[0:6]) in between and
                   f not in came_in]
        b.check(not changed, "frames changed on their way: %r" % changed[:4])
        moved_to_third_port(b, h1, h2, conn, relay, mac1, mac2)
        conn.close()
    # tshark on both ports: the echo requests and replies each guest sent
    # are on the far port too, the same fields and payload (a frame or two
    # the host's UDP links lose under load is forgiven).
    fields = ["eth.src", "eth.dst", "vlan.id", "icmp.type", "icmp.seq", "frame.len",
              "data.data"]
    a = frames.decode(links[0]["pcap"], fields, "icmp")
    c = frames.decode(links[1]["pcap"], fields, "icmp")
    moved_len = str(14 + 4 + 20 + 8 + MOVED_SIZE)
    sa = {tuple(row) for row in a if row[5] != moved_len}
    sc = {tuple(row) for row in c if row[5] != moved_len}
    # Each side's echo requests and replies, as the far port saw them.
    lost = [row for row in sa if row[0] == h1_mac and row not in sc] + \
        [row for row in sc if row[0] == h2_mac and row not in sa]
    if len(sa & sc) < 16 or len(lost) > 2 or any(row[2] != "10" for row in sa | sc):
        raise AssertionError("ICMP on ge-11/0/0 %r, on ge-11/0/1 %r" % (sorted(sa), sorted(sc)))

if __name__ == "__main__":
    main([test_two_guests_ping_through_the_instance])
