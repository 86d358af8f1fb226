#!/usr/bin/env python3
"""Writes the seeds of the TTP-to-Ethernet target
(tests/fuzz/ttp_ether_fuzz.cc) into the directory given: device frames
punted to each unit of both ports (plain, cross-connected, translated,
VPLS), untagged, with one and two VLAN tags,
with and without the VPLS header-length hook's answers, cut and
oversized TTP lengths, and a PFE tag record before the frame. Each seed
is the pick byte, then the TNP packet: its 8-byte header, the TTP header
(unit 0: the unit the pick names) and the frame."""
import os
import struct
import sys

MAC_US = bytes([0x52, 0x54, 0x00, 0xab, 0xcd, 0x02])
MAC_PEER = bytes([0x02, 0, 0, 0, 0, 9])
IPV4 = bytes([0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 2, 10, 0, 0, 1]) + bytes(8)


def frame(tags=(), etype=0x0800, payload=IPV4):
    b = MAC_US + MAC_PEER
    for tpid, vid in tags:
        b += struct.pack(">HH", tpid, vid)
    return b + struct.pack(">H", etype) + payload


def ttp(body, ttype=1, unit=0, length=None, hint=0):
    tnp = bytes([0x10, 0, 0, 0, 0, 0, 0, 3])
    n = len(body) if length is None else length
    return tnp + struct.pack(">BBBBIHHII", ttype, 0, 0, 0, unit, n, 0, 0, hint) + body


def pick(unit, port, vpls=0):
    return bytes([unit | port << 2 | vpls << 3])


SEEDS = {
    "untagged_unit0": pick(0, 0) + ttp(frame()),
    "untagged_unit10": pick(1, 0) + ttp(frame()),
    "cross_connect": pick(1, 0) + ttp(frame(etype=0x8847, payload=bytes(20))),
    "translational": pick(2, 0) + ttp(frame()),
    "vpls_unit": pick(3, 0, 3) + ttp(frame()),
    "vlan_one_tag": pick(1, 1) + ttp(frame([(0x8100, 10)])),
    "vlan_two_tags": pick(2, 1) + ttp(frame([(0x8100, 20), (0x8100, 200)])),
    "vlan_wrong_tag": pick(1, 1) + ttp(frame([(0x8100, 77)])),
    "vlan_short": pick(2, 1) + ttp(frame([(0x8100, 20)])[:16]),
    "probe_type": pick(0, 0) + ttp(frame(etype=0x88B5, payload=b"probe")),
    "vpls_minus_one": pick(1, 0, 1) + ttp(frame()),
    "vpls_own": pick(1, 0, 2) + ttp(frame()),
    "vpls_14": pick(1, 0, 3) + ttp(frame()),
    "vpls_18": pick(1, 1, 4) + ttp(frame([(0x8100, 10)])),
    "vpls_22": pick(2, 1, 5) + ttp(frame([(0x8100, 20), (0x8100, 200)])),
    "vpls_past_frame": pick(1, 0, 6) + ttp(frame()),
    "vpls_odd": pick(1, 0, 7) + ttp(frame()),
    "ttp_length_short": pick(0, 0) + ttp(frame(), length=20),
    "ttp_length_past": pick(0, 0) + ttp(frame(), length=400),
    "pfe_tag_record": pick(0, 0) + ttp(struct.pack(">II", 0x9110115, 8) + bytes(8) + frame()),
    "l3_not_device": pick(0, 0) + ttp(IPV4, ttype=3),
    "unknown_unit": pick(0, 0) + ttp(frame(), unit=99999),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, b in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b)


if __name__ == "__main__":
    main()
