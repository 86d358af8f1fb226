#!/usr/bin/env python3
"""Sequential read of a whole 16 MiB USB stick, QEMU's usb-storage behind
its UHCI controller, in KB/s by the guest's clock: our kernel's da0 read by
the disk read benchmark's reader (bench/msdosfs/fat_read.c) as a user
program, with 64 KiB read(2) requests, beside the Linux comparator guest
(tools/linux_guest.py, its uhci_hcd and usb-storage drivers) reading the
same emulated device with dd, in the same run; the ratio is ours to
Linux's. A read counts only when the bytes read are the stick's (the
reader's CRC-32 on our side, md5sum of dd's bytes on Linux's).
Run by hand: python3 bench/cam/da_read.py [--build build/default]
[--rounds N] [--max-rounds N] [--counted] [--json F]."""
import hashlib
import os
import re
import shutil
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import guestbench  # noqa: E402
import linux_guest  # noqa: E402

STICK_MB = 16
FIG = "da0_seqread"
OURS = re.compile(r"^bench: da0_seqread (\d+) KB/s \((\d+) bytes\)$", re.M)
OURS_CHECK = re.compile(r"^check: da0_seqread crc32 ([0-9a-f]+)$", re.M)
LINUX = re.compile(r"^dd: (\d+) bytes in (\d+) us md5 ([0-9a-f]+)$", re.M)

# dd's own report differs between versions: the script times dd by the
# guest's monotonic clock with a small wrapper instead.
TIMER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "usec_of.c")

LINUX_SCRIPT = r"""
for i in $(seq 1 60); do
    [ -b /dev/sda ] && break
    sleep 1
done
us=$(usec_of dd if=/dev/sda of=/dev/null bs=64k 2>/dev/null) || echo "dd failed"
bytes=$(( $(cat /sys/block/sda/size) * 512 ))
echo "dd: $bytes bytes in $us us md5 $(dd if=/dev/sda bs=64k 2>/dev/null | md5sum | cut -d' ' -f1)"
"""


def usb_storage(path):
    return ["-device", "piix3-usb-uhci,id=uhci",
            "-drive", "if=none,id=stick,format=raw,file=%s" % path,
            "-device", "usb-storage,bus=uhci.0,port=1,drive=stick"]


def root_image(build, tmp):
    """Our memory-disk root: the mass-storage test program as process 1,
    which runs the reader over da0 (uumass.mode=read)."""
    tree = os.path.join(tmp, "root-tree")
    for d in ("sbin", "dev", "etc"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    for prog in ("uumass", "ufatread"):
        shutil.copy(os.path.join(build, "user", prog), os.path.join(tree, "sbin", prog))
        os.chmod(os.path.join(tree, "sbin", prog), 0o555)
    img = os.path.join(tmp, "root.img")
    guestbench.subprocess.run(["makefs", "-t", "ffs", "-s", "4m", "-o", "version=2",
                               "-o", "minfree=0", img, tree], check=True,
                              stdout=guestbench.subprocess.DEVNULL)
    return img


def ours(build, root, stick, crc):
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    r = guestbench.qemu_run.boot(qemu, os.path.join(build, "boot", "loader"),
                                 os.path.join(build, "kernel"),
                                 append="init_path=/sbin/uumass uumass.mode=read",
                                 modules=[root], marker=r"^uumass: done, \d+ failed$",
                                 timeout=600, extra=usb_storage(stick))
    m, c = OURS.search(r.output), OURS_CHECK.search(r.output)
    if m is None or c is None or int(c.group(1), 16) != crc or \
            int(m.group(2)) != STICK_MB << 20:
        print("ours: no figure, or the bytes read are not the stick's")
        print(r.report())
        return {}
    return {FIG: (int(m.group(1)), int(m.group(2)))}


def linux(tmp, stick, md5):
    with tempfile.TemporaryDirectory(prefix="da-read-linux-", dir=tmp) as work:
        cmd = linux_guest.prepare(work, LINUX_SCRIPT, programs=[TIMER],
                                  kmods=["uhci_hcd", "usb_storage", "sd_mod"],
                                  extra=usb_storage(stick))
        g = guestbench.qemu_run.watch(cmd, marker=linux_guest.END.pattern, timeout=600,
                                      stop_on_panic=False)
    m = LINUX.search(g.output)
    if m is None or m.group(3) != md5 or int(m.group(1)) != STICK_MB << 20:
        print("linux: no figure, or the bytes read are not the stick's")
        print(g.output[-3000:])
        return {}
    nbytes, us = int(m.group(1)), max(int(m.group(2)), 1)
    return {FIG: (nbytes * 1000000 // 1024 // us, nbytes)}


def main():
    a = guestbench.bench_arguments(__doc__)
    tmp = guestbench.scratch("da-read-bench-")
    try:
        data = os.urandom(STICK_MB << 20)
        crc, md5 = zlib.crc32(data), hashlib.md5(data).hexdigest()
        # Each side reads its own copy: QEMU locks an image it has open.
        sticks = []
        for name in ("ours.img", "linux.img"):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            sticks.append(path)
        root = root_image(a.build, tmp)
        labels = ["ours", "linux"]
        got = guestbench.by_turns(a.rounds, [lambda: ours(a.build, root, sticks[0], crc),
                                             lambda: linux(tmp, sticks[1], md5)],
                                  labels, a.max_rounds, not a.one_by_one)
    finally:
        shutil.rmtree(tmp)
    print("load average after: %.1f" % os.getloadavg()[0])
    rows = guestbench.round_rows("cam", FIG, "KB/s", labels, got)
    guestbench.print_rows(rows)
    guestbench.write_rows(a.json, rows)
    return 0 if all(FIG in r for side in got for r in side) else 1


if __name__ == "__main__":
    sys.exit(main())
