#!/usr/bin/env python3
"""VPN tunnel (vt) devices from a user program: through the routing socket
it makes vt-0/0/0 (one without a media type refused), a unit (a second of
its number refused) that answers a get and takes an IPv4 family, keeps the
device while the unit stands, and deletes the family, the unit and the
device."""
from systest import main, uprog_boot, lines_in_order

STEPS = [
    "uvt: routing socket open ok",
    "uvt: device without a media type refused ok",
    "uvt: device vt-0/0/0 added ok",
    "uvt: unit 1 added ok",
    "uvt: second unit 1 refused ok",
    "uvt: unit 1 answers a get ok",
    "uvt: IPv4 family added ok",
    "uvt: device with its unit not deleted ok",
    "uvt: IPv4 family deleted ok",
    "uvt: unit 1 deleted ok",
    "uvt: device deleted ok",
    "uvt: 0 failed",
]


def test_vt_through_the_routing_socket(m):
    r = uprog_boot(m, "uvt", timeout=180)
    lines_in_order(r, STEPS, after_logs=True)


if __name__ == "__main__":
    main([test_vt_through_the_routing_socket])
