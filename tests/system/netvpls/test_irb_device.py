#!/usr/bin/env python3
"""The IRB device from a user program: through the routing socket it makes
"irb" (add requests of another port type and without the device's MAC
refused, a second device refused), makes a VPLS table and binds an IRB
unit to it by a point change (a table TLV of the wrong length and a table
that does not exist refused), reads the unit's information back with its
table and destination-filter record, and deletes the unit, the table and
the device, which can then be made again."""
from systest import main, uprog_boot, lines_in_order

STEPS = [
    "uirbdev: routing socket open ok",
    "uirbdev: device of another port type refused ok",
    "uirbdev: device without its MAC refused ok",
    "uirbdev: device irb added ok",
    "uirbdev: second device refused ok",
    "uirbdev: VPLS table added ok",
    "uirbdev: unit irb.0 added ok",
    "uirbdev: second unit 0 refused ok",
    "uirbdev: table TLV of the wrong length refused ok",
    "uirbdev: table that does not exist refused ok",
    "uirbdev: unit bound to the VPLS table ok",
    "uirbdev: unit information read ok",
    "uirbdev: information names table 9, 0 filter records",
    "uirbdev: unit unbound ok",
    "uirbdev: unit deleted ok",
    "uirbdev: second unit delete refused ok",
    "uirbdev: VPLS table deleted ok",
    "uirbdev: device deleted ok",
    "uirbdev: device made again ok",
    "uirbdev: device deleted again ok",
    "uirbdev: 0 failed",
]


def test_irb_device_through_the_routing_socket(m):
    r = uprog_boot(m, "uirbdev", timeout=240)
    lines_in_order(r, STEPS, after_logs=True)


if __name__ == "__main__":
    main([test_irb_device_through_the_routing_socket])
