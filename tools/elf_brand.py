#!/usr/bin/env python3
"""Sets the OS/ABI byte (identification byte 7) of an ELF file:
elf_brand.py FILE VALUE."""
import sys

path, value = sys.argv[1], int(sys.argv[2], 0)
with open(path, "r+b") as f:
    ident = f.read(16)
    if ident[:4] != b"\x7fELF":
        sys.exit(f"{path}: not an ELF file")
    f.seek(7)
    f.write(bytes([value]))
