#!/usr/bin/env python3
"""The loader stand-in: what it hands over, and what it refuses."""
import os
from systest import main, check
import qemu_run

LOADER_STOPPED = (2 << 1) | 1
KERNEL_RETURNED = (3 << 1) | 1


def test_wrong_bootinfo_version_returns_1(m):
    r = m.boot(append="boot.bootinfo_version=2", marker=r"^boot: stopped$", timeout=60)
    check("boot: kernel returned 1" in r.output, r,
          "a record of the wrong version must return 1 to the loader")
    check(r.status == KERNEL_RETURNED, r, "the loader must stop after the return")
    check("Copyright" not in r.output, r, "the kernel must not start")


def test_missing_kernel(m):
    # QEMU needs at least one module file; an empty one stands for none.
    empty = m.file("empty", b"")
    r = m.boot(kernel=empty, timeout=60)
    check(r.status == LOADER_STOPPED, r, "the loader must stop")
    check("kernel is truncated" in r.output, r, "an empty kernel must be refused")


def test_not_elf(m):
    junk = m.file("junk", b"this is not a kernel\n" * 200)
    r = m.boot(kernel=junk, timeout=60)
    check(r.status == LOADER_STOPPED, r, "the loader must stop")
    check("kernel is not an ELF image" in r.output, r, "a non-ELF kernel must be refused")


def test_truncated_elf(m):
    with open(m.kernel, "rb") as f:
        head = f.read(6000)
    cut = m.file("cut", head)
    r = m.boot(kernel=cut, timeout=60)
    check(r.status == LOADER_STOPPED, r, "the loader must stop")
    check("kernel is truncated" in r.output, r, "a truncated kernel must be refused")


def checksum(data):
    s = 0
    for b in data:
        s = (s * 31 + b) & 0xffffffff
    return s


def test_handover(m):
    # The kernel receives the boot flags, the environment, its own name and
    # symbols, and every module with its bytes intact.
    data = bytes((i * 7 + 3) & 0xff for i in range(300000))
    image = m.file("image", data)
    r = m.boot(append="-v -s selftest=preload colour=blue", modules=[image],
               marker=r"^selftest: (done|FAILED)$", timeout=60)
    check(r.status == qemu_run.EXIT_PASSED, r, "boot with a module failed")
    lines = r.output.splitlines()
    want = [
        "selftest: preload kernelname %s" % os.path.abspath(m.kernel),
        "selftest: preload boothowto %#x" % (0x80000000 | 0x800 | 0x2),
        "selftest: preload symbols yes",
        "selftest: preload env selftest=preload",
        "selftest: preload env colour=blue",
    ]
    for w in want:
        check(w in lines, r, "missing %r" % w)
    files = [l.split() for l in lines if l.startswith("selftest: preload file ")]
    check(len(files) == 2, r, "want the kernel and one module")
    k, f = files[0], files[1]
    check(k[3] == os.path.abspath(m.kernel) and k[5:7] == ["elf", "kernel"], r,
          "the kernel's record comes first, of type elf kernel")
    check(k[8] == "0xc0400000", r, "the kernel's address is its linked address")
    check(f[3] == image and f[5] == "md_image", r, "the module is an md_image")
    check(int(f[9]) == len(data), r, "module size")
    check(int(f[11], 16) == checksum(data), r, "module bytes changed on the way")


if __name__ == "__main__":
    main([test_wrong_bootinfo_version_returns_1, test_missing_kernel,
          test_not_elf, test_truncated_elf, test_handover])
