#!/usr/bin/env python3
"""ATA disks of the booted kernel (QEMU), by the guest's clock: sequential
write and read of 16 MiB in 64 KiB requests (KB/s) and 2,000 random 4 KiB
reads (reads/s) on the raw disk ad0, from a user program (uatabench), once
on the PIIX3 in multiword DMA and once on an ICH9 AHCI port; beside each,
in the same run, the Linux comparator guest (tools/linux_guest.py) doing
the same requests with direct I/O (linux_atabench.c) on the same QEMU
device through its own ata_piix or ahci driver. The ratios are ours to
Linux's.
Run by hand: python3 bench/ata/ata_bench.py [--build build/default]
[--rounds N] [--max-rounds N] [--counted] [--json F]: N rounds at least,
the sides booted together and their order alternated, every round's value,
the median and the spread printed, more rounds while a ratio spreads wide."""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import guestbench  # noqa: E402
import linux_guest  # noqa: E402

NAMES = (("ata_seqwrite", "KB/s"), ("ata_seqread", "KB/s"), ("ata_randread", "reads/s"))
FIGURE = re.compile(r"^bench: (ata_\w+) (\d+) (\S+)$", re.M)
PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "linux_atabench.c")
DISK_MB = 80


def figures(text):
    return {m.group(1): (int(m.group(2)), m.group(3)) for m in FIGURE.finditer(text)}


def blank_disk(tmp, name):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.truncate(DISK_MB << 20)
    return path


def drive_args(controller, path):
    """The disk as the first disk of the controller: the PIIX3's primary
    master, or port 0 of an added ICH9 AHCI controller."""
    if controller == "piix":
        return ["-drive", "file=%s,format=raw,if=ide,index=0" % path]
    return ["-device", "ahci,id=ahci", "-drive", "file=%s,format=raw,if=none,id=d0" % path,
            "-device", "ide-hd,drive=d0,bus=ahci.0"]


def ours(build, controller, tmp):
    disk = blank_disk(tmp, "ours-%s.img" % controller)
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    program = os.path.join(build, "user", "uatabench") + " type=exec_image"
    r = guestbench.qemu_run.boot(qemu, os.path.join(build, "boot", "loader"),
                                 os.path.join(build, "kernel-selftest"),
                                 append="selftest=atabench", modules=[program],
                                 marker=r"^selftest: (done|FAILED)$", timeout=600,
                                 extra=drive_args(controller, disk))
    os.unlink(disk)
    got = figures(r.output)
    if len(got) != len(NAMES):
        print(r.report())
    return got


def linux(controller, tmp):
    disk = blank_disk(tmp, "linux-%s.img" % controller)
    kmods = ["ata_piix", "sd_mod"] if controller == "piix" else ["libahci", "ahci", "sd_mod"]
    script = "linux_atabench /dev/sda || exit $?\n"
    work = os.path.join(tmp, "linux-%s" % controller)
    os.makedirs(work, exist_ok=True)
    cmd = linux_guest.prepare(work, script, programs=[PROGRAM], kmods=kmods,
                              extra=drive_args(controller, disk))
    r = guestbench.qemu_run.watch(cmd, marker=linux_guest.END.pattern, timeout=600,
                                  stop_on_panic=False)
    shutil.rmtree(work)
    os.unlink(disk)
    got = figures(r.output)
    if len(got) != len(NAMES):
        print(r.report())
    return got


def main():
    a = guestbench.bench_arguments(__doc__)
    tmp = guestbench.scratch("ata-bench-")
    status, rows = 0, []
    try:
        for controller in ("piix", "ahci"):
            labels = ["ours-" + controller, "linux-" + controller]
            sides = [lambda c=controller: ours(a.build, c, tmp),
                     lambda c=controller: linux(c, tmp)]
            got = guestbench.by_turns(a.rounds, sides, labels, a.max_rounds, not a.one_by_one)
            for name, unit in NAMES:
                if not any(name in r for r in got[0]) or not any(name in r for r in got[-1]):
                    status = 1
                rows += guestbench.round_rows("ata", name, unit, labels, got)
    finally:
        shutil.rmtree(tmp)
    print("load average after: %.1f" % os.getloadavg()[0])
    guestbench.print_rows(rows)
    guestbench.write_rows(a.json, rows)
    return status


if __name__ == "__main__":
    sys.exit(main())
