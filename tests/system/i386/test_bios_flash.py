#!/usr/bin/env python3
"""The flash-window devices from a user program. The emulator's firmware
runs from a writable parallel flash at the top of the address space (a
copy of its image, padded below to 1 MiB, never the original); the machine
identifies as RE-Dossa, whose BIOS window is the top 512 KiB and whose user
flash the 512 KiB below. Process 1 reads the BIOS window to its end and
sums it, reads past it, reads a lock register and is refused one outside
their window, programs a byte with the flash's own commands (which the
emulator writes to the image file), reads a mark from the user flash, and
is refused a second open. The I/O privilege level the open grants is gone
after close, never reaches the opener's child, does not survive exec, and
refused opens (another user, a raised security level) grant nothing."""
import os
from systest import main, check, lines_in_order, init_boot, program_root

FIRMWARE = "/usr/share/seabios/bios-256k.bin"
FLASH = 1 << 20
WINDOW = 0x80000
PROGRAM_AT = 0x1000
MARK = b"UFLASH!"


def flash_image(m):
    with open(FIRMWARE, "rb") as f:
        fw = f.read()
    img = bytearray(b"\xff" * (FLASH - len(fw)) + fw)
    img[0x10:0x10 + len(MARK)] = MARK
    path = os.path.join(m.tmp, "flash.img")
    with open(path, "wb") as f:
        f.write(img)
    return path, bytes(img)


def window_sum(data):
    s = 0
    for b in data:
        s = (s * 31 + b) & 0xffffffff
    return s


def test_bios_and_uflash(m):
    path, img = flash_image(m)
    assert img[FLASH - WINDOW + PROGRAM_AT] == 0xff, "the byte to program is erased"
    extra = ["-machine", "q35,smbios-entry-point-type=32",
             "-smbios", "type=2,manufacturer=FORCE COMPUTERS,product=CPCI-766",
             "-drive", "if=pflash,format=raw,file=" + path]
    r = init_boot(m, "ubios", [program_root(m, "ubios")], timeout=240, extra=extra)
    lines_in_order(r, [
        # The node is root's and group 2's, mode 0640.
        "ubios: user open 13",
        "ubios: user status killed",
        "ubios: window 524288 bytes sum %08x" % window_sum(img[FLASH - WINDOW:]),
        "ubios: tail 256 end 0",
        "ubios: lock read 0 outside 6",
        "ubios: programmed 5a",
        "ubios: uflash mark " + MARK.decode(),
        "ubios: opener reads a port",
        "ubios: after close killed",
        "ubios: opener's child killed",
        "ubios: after exec killed",
        "ubios: high securelevel open 1",
        "ubios: done, 0 failed",
    ])
    with open(path, "rb") as f:
        after = f.read()
    check(after[FLASH - WINDOW + PROGRAM_AT] == 0x5a, r, "the emulator wrote the byte to the image")
    check(after[:FLASH - WINDOW + PROGRAM_AT] == img[:FLASH - WINDOW + PROGRAM_AT] and
          after[FLASH - WINDOW + PROGRAM_AT + 1:] == img[FLASH - WINDOW + PROGRAM_AT + 1:], r,
          "nothing else of the image changed")


if __name__ == "__main__":
    main([test_bios_and_uflash])
