#!/usr/bin/env python3
"""A hard disk that fails on a board that keeps its boot list in CMOS
(the RE-Dossa, named by its SMBIOS strings). Process 1, standing in for
the BIOS set-up, enables every boot device in the CMOS; then, as the
management software, it sets the list to the flash and the hard disk
through machdep.bootdevs and asks for a switchover and a
reboot on disk failure; the hard disk, behind QEMU's blkdebug driver,
fails every read from its first write on. The kernel takes the disk out
of the list once, asks for the reboot (no switchover: this engine is not
the master) and reboots; on the next boot the list the CMOS kept holds
the flash only, and the hard disk is not attached, being missing from
it."""
import os
import re
import subprocess
from systest import main, check, program_root
import qemu_run

DOSSA = ["-machine", "pc,smbios-entry-point-type=32",
         "-smbios", "type=2,manufacturer=FORCE COMPUTERS,product=CPCI-766",
         "-smbios", "type=0,version=F7.2"]


def root_image(m):
    return program_root(m, "udiskfail")


def disks(m):
    flash = os.path.join(m.tmp, "flash.img")
    bad = os.path.join(m.tmp, "bad.img")
    for path in (flash, bad):
        subprocess.run(["truncate", "-s", "4M", path], check=True)
    rules = os.path.join(m.tmp, "bad.rules")
    with open(rules, "w") as f:
        f.write('[set-state]\nevent = "write_aio"\nstate = "1"\nnew_state = "2"\n\n'
                '[inject-error]\nevent = "read_aio"\nstate = "2"\nerrno = "5"\nonce = "off"\n')
    return DOSSA + [
            "-drive", "file=%s,format=raw,if=ide,index=0,media=disk" % flash,
            "-drive", "file=blkdebug:%s:%s,format=raw,if=ide,index=1,media=disk" % (rules, bad)]


class Log:
    """What check() reports for a session."""

    def __init__(self, s):
        self.output = s.output

    def report(self):
        return self.output[-12000:]


def test_failed_disk_leaves_the_list_and_reboots(m):
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/udiskfail",
                         modules=[root_image(m)], extra=disks(m), reboot=True)
    try:
        first = s.expect(r"^Reboot requested due to disk failure$", timeout=240)
        after = s.expect(r"^udiskfail: after the reboot$", timeout=240)
    finally:
        s.close()
    log = Log(s)
    check(first is not None and after is not None, log, "no reboot after the disk failed")
    text = s.output
    boot1, boot2 = text[:first.end()], text[first.end():]
    check("udiskfail: bootdevs - bdevstatus 0x0\n" in boot1, log, "a fresh CMOS holds no list")
    check("udiskfail: bios setup 0\n" in boot1, log, "the CMOS was not written")
    check("udiskfail: set bootdevs 0: compact-flash,disk\n" in boot1, log,
          "the list was not set")
    check("udiskfail: settings 0 0 -> 1 1 master " in boot1, log, "the settings")
    check(len(re.findall(r"^ad1 removed from the boot list$", boot1, re.M)) == 1, log,
          "ad1 did not leave the list once")
    check("Switchover requested" not in text, log, "a backup asked for a switchover")
    order = [l for l in boot1.splitlines()
             if l in ("udiskfail: write 512", "ad1 removed from the boot list")]
    check(order == ["udiskfail: write 512", "ad1 removed from the boot list"], log,
          "out of order: %r" % order)
    # The failed read does not return to the program: the reboot comes first.
    check("udiskfail: read" not in text and "udiskfail: still running" not in text, log,
          "the program ran on after the reboot request")
    # The second boot: the CMOS kept the shorter list, the disk is refused.
    check("ad1: not attached, missing in Boot List\n" in boot2, log, "ad1 attached again")
    check("udiskfail: bootdevs compact-flash bdevstatus 0x40000\n" in boot2, log,
          "the list or the status after the reboot")

if __name__ == "__main__":
    main([test_failed_disk_leaves_the_list_and_reboots])
