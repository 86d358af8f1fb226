#!/usr/bin/env python3
"""Cross-connects over PPP and Cisco HDLC links from a user program:
through the routing socket it makes so-0/0/1 with the PPP cross-connect
link encapsulation, whose one unit 0 (unit 1 and a second unit 0 refused)
answers a get and takes the cross-connect family, stays while the family
does, and goes with the family and the device; then so-0/0/2 with the
Cisco HDLC cross-connect encapsulation, whose unit takes the translational
family."""
from systest import main, uprog_boot, lines_in_order

STEPS = [
    "uccc: routing socket open ok",
    "uccc: PPP cross-connect device added ok",
    "uccc: unit 1 refused ok",
    "uccc: unit 0 added ok",
    "uccc: second unit 0 refused ok",
    "uccc: unit 0 answers a get ok",
    "uccc: cross-connect family added ok",
    "uccc: unit with its family not deleted ok",
    "uccc: cross-connect family deleted ok",
    "uccc: unit 0 deleted ok",
    "uccc: PPP cross-connect device deleted ok",
    "uccc: Cisco HDLC cross-connect device added ok",
    "uccc: Cisco HDLC unit 0 added ok",
    "uccc: translational family added ok",
    "uccc: translational family deleted ok",
    "uccc: Cisco HDLC unit 0 deleted ok",
    "uccc: Cisco HDLC cross-connect device deleted ok",
    "uccc: 0 failed",
]


def test_ccc_over_ppp_and_cisco_hdlc_through_the_routing_socket(m):
    r = uprog_boot(m, "uccc", timeout=180)
    lines_in_order(r, STEPS, after_logs=True)


if __name__ == "__main__":
    main([test_ccc_over_ppp_and_cisco_hdlc_through_the_routing_socket])
