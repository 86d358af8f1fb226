#!/usr/bin/env python3
"""Writes the seeds of the slot-map completion target
(tests/fuzz/board_settings_fuzz.cc) into the directory given: an empty
and a failing device list, each supported forwarding-processor device,
one on bus 0xff, root ports on every function with a supported card, another card and none
behind them, the card that makes the walk reset the PCI-X bridge with and
without the bridge, and lists at and past the list's room. Each seed is
the count byte, the 40-byte records, then the configuration reads'
answers in the order the walk makes them."""
import os
import struct
import sys

LIST_FAILS = 0x40


def record(bus, dev, func, vendor, device):
    r = bytes([bus, dev, func, 0]) + bytes(4) + struct.pack("<HH", vendor, device)
    return r + bytes(40 - len(r))


def seed(recs, answers=b"", flags=0):
    return bytes([len(recs) | flags]) + b"".join(recs) + answers


def w16(v):
    return struct.pack("<H", v)


def w32(v):
    return struct.pack("<I", v)


def root_port(func, secondary, vendor):
    """A root port on function func and what its reads answer: the port is
    there, its secondary bus, a device there and that device's vendor."""
    return (record(0, 0x1c, func, 0x8086, 0x2660 + 2 * func),
            w16(0x8086) + bytes([secondary]) + w16(vendor) + w16(vendor))


def main(out):
    os.makedirs(out, exist_ok=True)
    fp = record(6, 0x0a, 0, 0x8086, 0x8500)
    card = record(3, 1, 0, 0x177d, 0x0003)
    bridge_reset = w16(0x8086) + w16(0x177d) + w32(0xfe000000) + w32(0xfd000000) + w32(6) + w16(3)
    seeds = {
        "empty_list": seed([]),
        "list_fails": seed([fp], flags=LIST_FAILS),
        "bridge_missing": seed([card]),
        "fp_on_end_bus": seed([record(0xff, 0x0a, 0, 0x8086, 0x8500), fp]),
        "bridge_reset": seed([card], bridge_reset),
        "bridge_reset_then_fp": seed([card, fp], bridge_reset),
        "root_port_func5": seed([record(0, 0x1c, 5, 0x8086, 0x2668), fp]),
        "root_port_nothing_behind": seed([record(0, 0x1c, 0, 0x8086, 0x2660), fp],
                                         w16(0x8086) + bytes([4])),
        "root_port_absent": seed([record(0, 0x1c, 1, 0x8086, 0x2662), fp]),
        "full_list": seed([record(0, d % 32, d // 32, 0x8086, 0x1000 + d) for d in range(47)] + [fp]),
        "past_the_room": seed([record(0, d % 32, d // 32, 0x8086, 0x1000 + d) for d in range(48)] + [fp] * 15),
    }
    for i, pid in enumerate((0x85008086, 0x18c11057, 0x300110b5, 0x00021172)):
        seeds["fp_%d" % i] = seed([record(2 + i, 0x0f, 0, pid & 0xffff, pid >> 16)])
    for func, bus in ((0, 2), (1, 3), (2, 6), (3, 7), (4, 5)):
        recs, ans = root_port(func, bus, 0x11ab if func % 2 else 0x1148)
        other, oans = root_port((func + 1) % 4, bus + 1, 0x10ec)
        seeds["root_port_%d" % func] = seed([recs, other, fp], ans + oans)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
