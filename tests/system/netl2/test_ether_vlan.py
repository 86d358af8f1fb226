#!/usr/bin/env python3
"""VLAN units of an Ethernet port from a user program through the routing
socket: the Ethernet media module makes ge-0/0/0 from the request's port
type and MAC address; single- and double-tagged units and the control unit
are added, a taken VLAN, an outer VLAN id of 4095 and three tags are
refused, a unit moved to another VLAN frees its old one, a port with units
is not deleted, and units and port go again."""
from systest import main, check, uprog_boot


def test_vlan_units_through_the_routing_socket(m):
    r = uprog_boot(m, "uvlan", [
        "uvlan: open ok",
        "uvlan: port type 5 refused ok",
        "uvlan: port without its MAC address refused ok",
        "uvlan: port ge-0/0/0 added ok",
        "uvlan: unit 10 on VLAN 10 added ok",
        "uvlan: unit 20 on VLANs 20 and 30 added ok",
        "uvlan: control unit added ok",
        "uvlan: unit 11 on VLAN 10 refused ok",
        "uvlan: outer VLAN 4095 refused ok",
        "uvlan: three tags refused ok",
        "uvlan: unit 10 moved to VLAN 12 ok",
        "uvlan: unit 11 on the freed VLAN 10 added ok",
        "uvlan: port with units not deleted ok",
        "uvlan: units deleted ok",
        "uvlan: port deleted ok",
        "uvlan: second delete refused ok",
        "uvlan: 0 failed",
        "selftest: uprog status 0",
    ], timeout=180)
    check("FAILED" not in r.output, r, "a step failed")


if __name__ == "__main__":
    main([test_vlan_units_through_the_routing_socket])
