#!/usr/bin/env python3
"""The root file system from the boot device, on a board that mounts it
from there (the RE-Sellow, chosen by the boot environment's retype). The
flash, ad0, holds a boot record made by sfdisk with a disklabel made by
util-linux fdisk whose partition 'a' holds a volume made by makefs. On the
first boot the board's CMOS holds no boot list: the root comes from the
memory disk, and process 1 stands in for the BIOS set-up, enabling the
PC-card flash (whose bit admits the board's ATA master at attach), the
flash and the hard disk and leaving the next-boot pointer on the hard
disk, and reboots. The second boot works out that it came from the flash,
mounts the root from ad0s1a without being told, and the "bo0s1a" alias
names that partition (there is no "bo0s1b": the label has no 'b')."""
import os
import subprocess
from systest import main, check, program_root
import qemu_run

SELLOW = ["-machine", "pc,smbios-entry-point-type=32",
          "-smbios", "type=2,manufacturer=FORCE COMPUTERS,product=CPCI-765"]


def volume(m):
    return program_root(m, "ubootdev", options=("minfree=0",))


def flash(m, vol):
    """A boot record's slice 1 with a label whose 'a' holds vol; the
    volume's first 8 KiB are its unused boot area, where the label stays."""
    disk = os.path.join(m.tmp, "flash.img")
    subprocess.run(["truncate", "-s", "32M", disk], check=True)
    subprocess.run(["sfdisk", "-q", disk],
                   input=b"label: dos\nunit: sectors\n\nstart=2048, size=16384, type=a5\n",
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["fdisk", disk], input=b"b\ny\nn\na\n\n+6M\nd\nd\nw\n", check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["dd", "if=" + vol, "of=" + disk, "bs=512", "skip=16",
                    "seek=%d" % (2048 + 16), "conv=notrunc", "status=none"], check=True)
    return ["-drive", "file=%s,format=raw,if=ide,index=0,media=disk" % disk]


class Log:
    def __init__(self, s):
        self.output = s.output

    def report(self):
        return self.output[-12000:]


def test_root_from_the_boot_device_and_its_aliases(m):
    vol = volume(m)
    s = qemu_run.Session(m.qemu, m.loader, m.kernel,
                         append="retype=1 init_path=/sbin/ubootdev", modules=[vol],
                         extra=SELLOW + flash(m, vol), reboot=True)
    try:
        first = s.expect(r"^ubootdev: rebooting$", timeout=240)
        done = s.expect(r"^ubootdev: done$", timeout=240)
    finally:
        s.close()
    log = Log(s)
    check(first is not None and done is not None, log, "the two boots did not finish")
    boot1, boot2 = s.output[:first.end()], s.output[first.end():]
    check("ubootdev: currbootdev lan\n" in boot1, log, "a fresh CMOS names another device")
    check("Trying to create bootdev" not in boot1, log, "the first boot had a boot disk")
    lines = [l for l in boot2.splitlines() if l.startswith(("ubootdev: ", "Trying to "))]
    check(lines == ["Trying to create bootdev, rootpartition ad0s1a",
                    "Trying to mount root from ufs:/dev/ad0s1a",
                    "ubootdev: currbootdev compact-flash",
                    "ubootdev: /dev/bo0s1a same",
                    "ubootdev: /dev/bo0s1b error 2",
                    "ubootdev: done"], log, "the second boot: %r" % lines)


if __name__ == "__main__":
    main([test_root_from_the_boot_device_and_its_aliases])
