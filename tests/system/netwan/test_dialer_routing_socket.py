#!/usr/bin/env python3
"""Dialer devices from a user program: through the routing socket it
makes dl0 (a dialer on slot 3 and one of another port type refused) and
a multilink dialer of port type 51, is refused a change of dl0 to frame
relay but not to Cisco HDLC and back, makes unit 0 of dl0 with its PPP link address (a second unit
refused), and gives the unit its option block (TLV 139) with an idle
time-out, then with a subordinate (a block of another length refused);
the device is not deleted while it has the unit; then everything is
deleted again."""
from systest import main, check, uprog_boot, lines_in_order

STEPS = [
    "udialer: routing socket open ok",
    "udialer: dialer on slot 3 refused ok",
    "udialer: dialer of port type 13 refused ok",
    "udialer: dialer device dl0 added ok",
    "udialer: multilink dialer dl5 added ok",
    "udialer: frame relay on the dialer refused ok",
    "udialer: Cisco HDLC on the dialer taken ok",
    "udialer: PPP on the dialer again ok",
    "udialer: dialer unit dl0.0 added ok",
    "udialer: second dialer unit refused ok",
    "udialer: idle time-out set ok",
    "udialer: subordinate named ok",
    "udialer: option block of 320 refused ok",
    "udialer: dialer device with a unit kept ok",
    "udialer: dialer unit deleted ok",
    "udialer: dialer device deleted ok",
    "udialer: multilink dialer deleted ok",
    "udialer: 0 failed",
]


def test_dialer_through_the_routing_socket(m):
    r = uprog_boot(m, "udialer", timeout=180)
    lines_in_order(r, STEPS, after_logs=True)
    out = r.output
    check("dl_ifd_add: Add attempted with bad nic 3" in out, r, "the slot was logged")
    check("dl_ifd_add: Add attempted with unknown port type" in out, r,
          "the port type was logged")
    check("tlv type 139: invalid len" in out, r, "the short block was logged")
    check("dl0: encapsulation 5 is not one of a dialer" in out, r,
          "the refused encapsulation was logged")


if __name__ == "__main__":
    main([test_dialer_through_the_routing_socket])
