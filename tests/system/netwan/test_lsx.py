#!/usr/bin/env python3
"""The extended link-services module from a user program: with
net.pfe.lsx.enable set, an lsq device is refused until its card has a PIC
record; then the lsq device and an MFR bundle device are made on the
card, bundle units are bounded by the card's bundle limit, a change to
another port type is refused and one keeping it taken, and the device is
kept while its unit is left; with the switch off again, a device is
the WAN layer's own. Everything is deleted again."""
from systest import main, uprog_boot, lines_in_order, Failure

STEPS = [
    "ulsx: routing socket open ok",
    "ulsx: module enabled ok",
    "ulsx: device without its card refused ok",
    "ulsx: card added ok",
    "ulsx: lsq device added ok",
    "ulsx: MFR bundle device added ok",
    "ulsx: unit past the card's bundles refused ok",
    "ulsx: bundle unit added ok",
    "ulsx: change to another port type refused ok",
    "ulsx: change keeping the port type taken ok",
    "ulsx: device with its unit kept ok",
    "ulsx: bundle unit deleted ok",
    "ulsx: MFR bundle device deleted ok",
    "ulsx: lsq device deleted ok",
    "ulsx: module disabled ok",
    "ulsx: plain device added without a card ok",
    "ulsx: plain device numbers unit 4 ok",
    "ulsx: plain unit deleted ok",
    "ulsx: plain device deleted ok",
    "ulsx: card deleted ok",
    "ulsx: 0 failed",
]


def test_lsx_devices_through_the_routing_socket(m):
    r = uprog_boot(m, "ulsx", timeout=180)
    lines_in_order(r, STEPS, after_logs=True)
    if "panic" in r.output:
        raise Failure("unexpected panic\n%s" % r.report())


if __name__ == "__main__":
    main([test_lsx_devices_through_the_routing_socket])
