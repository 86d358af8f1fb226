#!/usr/bin/env python3
"""Two Linux guests ping the router itself through its VPLS instance: the
instance of test_vpls_linux (units ge-11/0/0.10, ge-11/0/1.10 and
ge-11/0/2.10 on VLAN 10, behind the test forwarding engine) built with an
IRB unit, as the routing daemon builds one through the routing socket:
the instance's table carries the bridge VLAN tag 10, and unit irb.0 of the
IRB device, bound to the table, has an IPv4 address on the guests'
subnet. Guest h1 is on ge-11/0/0, guest h2 on ge-11/0/1; each pings the
IRB address and gets its replies. Each guest's ARP request for the address
is answered, so the guest learns the IRB device's MAC; every frame the IRB
unit sends leaves by the port of the guest it is for, alone. tshark,
reading both ports' captures, finds the ARP replies and the echo replies
sent from the IRB device's MAC to each guest, on VLAN 10."""
import re

from systest import main
import em_peer
import frames
from netvpls.test_vpls_linux import H1, H2, PORTS, instance, ping, vlan10

IRB_ADDR = "10.77.0.3"
IRB_LINE = re.compile(r"^uvplsinst: device irb mac ([0-9a-f:]{17}) added ok$", re.M)


def test_guests_ping_the_irb_address(m):
    with instance(m, append="pfevpls.irb=%s/24" % IRB_ADDR) as \
            (b, r, h1, h2, conn, relay, links):
        text = r.text()
        b.check("uvplsinst: irb.0 %s/24 family 0 address 0" % IRB_ADDR in text.splitlines(),
                "the IRB unit's address was not set: %s" % text[-2000:])
        found = IRB_LINE.search(text)
        b.check(found is not None, "the IRB device was not made: %s" % text[-2000:])
        irb_mac = found.group(1)
        vlan10(h1, H1)
        vlan10(h2, H2)
        guests = ((h1, PORTS[0], links[0]), (h2, PORTS[1], links[1]))
        for h, _, _ in guests:
            ping(b, r, conn, relay, h, IRB_ADDR, "/tmp/ping-irb-" + h.name)
        for h, _, _ in guests:
            neigh = h.run("ip neigh show %s dev eth0.10" % IRB_ADDR)
            b.check(irb_mac in neigh.lower(), "%s did not learn the IRB MAC: %r" % (h.name, neigh))
        # Each frame of the IRB unit left by its guest's port alone.
        irb = em_peer.mac_bytes(irb_mac)
        left = {}
        for name, f in relay.out:
            if f[6:12] == irb:
                left.setdefault(name, set()).add(f[0:6])
        want = {port: {em_peer.mac_bytes(h.port(0).mac)} for h, port, _ in guests}
        b.check(left == want, "the IRB unit's frames left by %r" % left)
        # The IRB unit's own broadcasts (its gratuitous ARP) go to the
        # engine to be flooded in the instance, without a unit's cookie;
        # the test engine floods nothing, and refuses those alone.
        others = [h for _, h in relay.refused if not (h[8][6:12] == irb and h[8][0] & 1)]
        b.check(not others, "device frames refused by the engine %r" % others)
        conn.close()
    # tshark on each guest's port: the ARP reply and the echo replies from
    # the IRB MAC to that guest, on VLAN 10 (a reply or two the host's UDP
    # links lose under load is forgiven).
    fields = ["eth.src", "eth.dst", "vlan.id", "arp.opcode", "arp.src.proto_ipv4",
              "icmp.type", "ip.src"]
    for h, port, link in guests:
        rows = frames.decode(link["pcap"], fields, "arp.opcode == 2 or icmp.type == 0")
        mine = [row for row in rows if row[0] == irb_mac and row[1] == h.port(0).mac.lower()]
        arp = [row for row in mine if row[3] == "2" and row[4] == IRB_ADDR]
        echo = [row for row in mine if row[5] == "0" and row[6] == IRB_ADDR]
        if not arp or len(echo) < 4 or any(row[2] != "10" for row in mine):
            raise AssertionError("replies to %s on %s: %r" % (h.name, port, rows))


if __name__ == "__main__":
    main([test_guests_ping_the_irb_address])
