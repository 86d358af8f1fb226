#!/usr/bin/env python3
"""Writes the seeds of the DS2502 readers' target (tests/fuzz/ds2502_fuzz.cc)
into the directory given: through the bridge, a whole good read, one with
the bridge busy for a poll before each answer, one with no presence pulse,
one with a wrong command CRC and one busy for good; on the 1-wire line, a
good read, a read whose first pass has a wrong ROM CRC, and a line that
stays low. Bridge seeds are the bytes the bridge returns in order (status
and data); line seeds are the line's samples, packed least significant
bit first."""
import os
import sys

BRIDGE, LINE = b"\x01", b"\x00"
PRESENT = 0x02
BUSY = 0x01


def crc8(data):
    crc = 0
    for b in data:
        for k in range(8):
            mix = ((b >> k) ^ crc) & 1
            crc >>= 1
            if mix:
                crc ^= 0x8C
    return crc


def page_crc16(page):
    crc = 0
    for b in reversed(page[:30]):
        for k in range(7, -1, -1):
            top = crc & 0x8000
            crc = ((crc << 1) | ((b >> k) & 1)) & 0xFFFF
            if top:
                crc ^= 0x8005
    return crc


def contents():
    rom = bytes([0x09, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6])
    rom += bytes([crc8(rom)])
    mem = bytearray((3 * i + 7) & 0xFF for i in range(128))
    for p in range(4):
        c = page_crc16(mem[32 * p:32 * p + 30])
        mem[32 * p + 30] = c & 0xFF
        mem[32 * p + 31] = c >> 8
    return rom, bytes(mem)


def bridge_read(rom, mem, busy_polls=0, presence=True, cmd_crc=0x8D):
    ok = bytes([BUSY | PRESENT] * busy_polls + [PRESENT if presence else 0])
    out = ok                        # reset
    out += ok                       # write Read ROM
    for b in rom:
        out += ok + ok + bytes([b])
    out += ok * 3                   # Read Memory and the address
    out += ok + ok + bytes([cmd_crc])
    for b in mem:
        out += ok + ok + bytes([b])
    out += ok + ok + bytes([crc8(mem)])
    return out


def line_pass(rom, mem):
    bits = [1, 1, 1, 0]             # the line rises, then the presence pulse
    for b in rom + bytes([0x8D]) + mem + bytes([crc8(mem)]):
        bits += [(b >> k) & 1 for k in range(8)]
    return bits


def pack(bits):
    out = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        out[i // 8] |= b << (i % 8)
    return bytes(out)


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    rom, mem = contents()
    bad_rom = rom[:7] + bytes([rom[7] ^ 0x5A])
    seeds = {
        "bridge_good": BRIDGE + bridge_read(rom, mem),
        "bridge_busy_poll": BRIDGE + bridge_read(rom, mem, busy_polls=1),
        "bridge_no_presence": BRIDGE + bytes([0]),
        "bridge_cmd_crc": BRIDGE + bridge_read(rom, mem, cmd_crc=0x8C),
        "bridge_busy": BRIDGE + bytes([BUSY] * 8),
        "line_good": LINE + pack(line_pass(rom, mem)),
        "line_retry": LINE + pack(line_pass(bad_rom, mem) + line_pass(rom, mem)),
        "line_low": LINE + bytes(300),
    }
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
