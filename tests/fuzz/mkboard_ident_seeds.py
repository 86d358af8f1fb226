#!/usr/bin/env python3
"""Writes the seeds of the board identification target
(tests/fuzz/board_ident_fuzz.cc) into the directory given: SMBIOS tables
naming each maker the identification knows, BIOS areas with the board
signatures and an OEM table, and chassis EEPROM images of product ids
the product identification serves, one a seed."""
import os
import struct
import sys


def smbios_struct(stype, fields, strings):
    """A structure: type, length, handle, the fields, then its strings."""
    body = bytes([stype, 4 + len(fields)]) + struct.pack("<H", 0x100 + stype) + bytes(fields)
    text = b"".join(s.encode() + b"\0" for s in strings) or b"\0"
    return body + text + b"\0"


def table(maker, product, version="1.0", date="01/01/2004"):
    # Fields: vendor 1, version 2 (at 5), start segment, release date 3
    # (at 8).
    bios = smbios_struct(0, [1, 2, 0, 0xf0, 3, 0, 0, 0], ["Bios Inc", version, date])
    board = smbios_struct(2, [1, 2, 3, 0], [maker, product, "rev A"])
    return bios + board + smbios_struct(127, [], [])


def area_with(*placed):
    a = bytearray(4096)
    for off, b in placed:
        a[off:off + len(b)] = b
    return bytes(a)


def eeprom(assembly, cluster=None):
    e = bytearray(116)
    e[4:6] = struct.pack(">H", assembly)
    if cluster is not None:
        e[62:64] = b"\xae\x01"
        e[64] = cluster
    return bytes(e)


def seed(brand, nstructs, tbl, area, answers):
    return (bytes([brand, nstructs]) + struct.pack(">H", len(tbl)) + tbl +
            struct.pack(">H", len(area)) + area + answers)


def ok(b):
    return b"\0" + b


def intel_oem(first, second):
    """An OEM table in the area from 0xf0000 with a second-register entry
    at the first address and a first-register one at the second."""
    return seed(0, 3, table("INTEL", "S845ERD"),
                area_with((0x100, b"$BOI" + bytes(11) + b"\x02" + struct.pack("<II", first, second)),
                          (first - 0xf0000, bytes([1, 0x70, 0, 0x71, 0, 0x40, 0, 0])),
                          (second - 0xf0000, bytes([0, 0x72, 0, 0x73, 0, 0x41, 0, 0]))),
                ok(eeprom(1290)))


SEEDS = {
    "force_765": seed(0, 3, table("FORCE COMPUTERS", "CPCI-765"), b"", ok(eeprom(1282))),
    "force_766": seed(0, 3, table("FORCE COMPUTERS", "CPCI-766"), b"", ok(eeprom(1284))),
    "intel_oem": intel_oem(0xf0200, 0xf0300),
    # The entries at odd addresses, as the first run found them.
    "intel_oem_odd": intel_oem(0xf0201, 0xf0303),
    "celestica": seed(0, 3, table("CELESTICA", "P3_MBD_845GL"), b"", ok(eeprom(1292))),
    "velorin_zarvel": seed(0, 3, table("VELORIN NETWORKS", "ZARVEL_MBD_865"),
                           area_with((0x40, b"ZARVEL_MB0-RK570 rest")),
                           ok(eeprom(1295, cluster=0x21)) + ok(b"\x40") + ok(b"\x01")),
    "velorin_dulvan": seed(0, 3, table("VELORIN NETWORKS", "DULVAN_MBD"),
                           area_with((0x40, b"DULVAN_MB0KW740")), ok(eeprom(1299))),
    "ibm_blade": seed(0, 3, table("IBM", "blade", version="-[BCE123]"), b"", ok(eeprom(1282))),
    "kontron": seed(0x16, 0, b"", area_with((0x80, b"BCPSYS" + bytes(123) + b"KONTRON" +
                                             bytes(9) + b"T2019AA" + bytes(2) + b"V1.23" +
                                             bytes(4) + b"KQZ" + bytes(8))), ok(eeprom(1293))),
    "teknor": seed(0, 0, b"", area_with((0x20, b"rOnKeT" + bytes(8) + b"\x02\x00\x03\x04")),
                   ok(eeprom(1296))),
    "cpv5000": seed(0, 0, b"", area_with((0x10, b"Series-773")), ok(eeprom(1297))),
    "eeprom_unread": seed(0, 0, b"", b"", b"\x01\x00\x20"),
    "string_past_table": seed(0, 3, table("FORCE COMPUTERS", "CPCI-765")[:-8], b"",
                              ok(eeprom(1301))),
    "count_past_table": seed(0, 200, table("INTEL", "S845ERD"), b"", ok(eeprom(1306))),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, b in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b)


if __name__ == "__main__":
    main()
