#!/usr/bin/env python3
"""The IPv4 filter adapter in the running kernel: programs installed in the
filter store accept (and count) a TCP packet, reject a UDP one, send a
packet to a routing instance, and a missing filter accepts; the firewall
log line of an accepted ICMP echo reaches the console."""
from systest import main, check, lines_in_order, selftest_boot


def test_in_dfw(m):
    r = selftest_boot(m, "selftest=in_dfw", timeout=120)
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, [
        "selftest: in_dfw missing 0 tcp 0 udp 2 counted 1",
        "selftest: in_dfw instance 3 kind 1 name vrf-a output 1",
        # Unit 0 of the .local. device holds logical-interface index 0.
        "FW: .local..0    A icmp 192.0.2.1 192.0.2.2     8     0",
        "selftest: in_dfw passed",
    ])


if __name__ == "__main__":
    main([test_in_dfw])
