#!/usr/bin/env python3
"""USB mass storage on QEMU's UHCI controller: a usb-storage stick is
found by the bus scan and announced as the disk "da0" with its capacity;
a usb-bot device's disk and CD-ROM units are both found, the CD-ROM as a
pass-through device;
the UFS2 root made by tools/mkroot.py is mounted from a stick; from a
memory-disk root a user program mounts a UFS2 volume made by makefs on one
stick read-write, writes, remounts and reads back, and mounts a FAT volume
made by Debian's mkfs.vfat on a second one; the written UFS2 volume is
clean and consistent to our image checker, and mtools reads the FAT file
the kernel wrote, and so does the Linux guest through its own uhci_hcd and
usb-storage drivers, files and sizes as written; a stick plugged and pulled through QEMU's monitor at
run time comes and goes, its open files and disk getting errors; a user
program works the stick through "xpt0" and "pass0" with its own CCBs."""
import os
import shutil
import subprocess
from systest import main, check, lines_in_order, ffs_image
from vfs.test_fifo import root_with_program

STICK_MB = 16


def stick(m, name="stick.img", mb=STICK_MB):
    path = os.path.join(m.tmp, name)
    with open(path, "wb") as f:
        f.truncate(mb * 1024 * 1024)
    return path


def usb_storage(path, id="stick", port=1, controller=True):
    ctl = ["-device", "piix3-usb-uhci,id=uhci"] if controller else []
    return ctl + ["-drive", "if=none,id=%s,format=raw,file=%s" % (id, path),
                  "-device", "usb-storage,bus=uhci.0,port=%d,drive=%s" % (port, id)]


def ufs2_volume(m, name="ufs2.img"):
    tree = os.path.join(m.tmp, name + "-tree")
    os.makedirs(tree, exist_ok=True)
    with open(os.path.join(tree, "hello.txt"), "w") as f:
        f.write("hello from the host\n")
    img = ffs_image(m, tree, name, "8m", options=("version=2",))
    return img


def fat_volume(m, name="fat.img"):
    img = os.path.join(m.tmp, name)
    subprocess.run(["mkfs.vfat", "-C", img, str(8 * 1024)], check=True,
                   stdout=subprocess.DEVNULL)
    hello = os.path.join(m.tmp, "HELLO.TXT")
    with open(hello, "w") as f:
        f.write("hello from fat\n")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mcopy", "-i", img, hello, "::/"], check=True, env=env)
    return img


def uumass_root(m):
    """The program's memory-disk root, with the directories it mounts on
    (the root stays read-only)."""
    keep = os.path.join(m.tmp, "keep")
    open(keep, "w").close()
    return root_with_program(m, "uumass", files=[(keep, "u/.keep"), (keep, "f/.keep")])


def test_umass_da_appears(m):
    r = m.boot(marker=r"^da0: \d+MB \(\d+ 512 byte sectors: \d+H \d+S/T \d+C\)$", timeout=180,
               extra=usb_storage(stick(m)))
    check(r.reason == "marker", r, "da0 did not appear")
    lines_in_order(r, [
        "da0 at umass-sim0 bus 0 target 0 lun 0",
        "da0: <QEMU QEMU HARDDISK 2.5+> Fixed Direct Access SCSI-5 device ",
        "da0: %dMB (%d 512 byte sectors: 64H 32S/T %dC)" % (
            STICK_MB, STICK_MB * 2048, STICK_MB * 2048 // (64 * 32)),
    ])


def test_umass_bot_units(m):
    """QEMU's usb-bot with a disk at unit 0 and a CD-ROM at unit 1: the
    highest unit the device reports is scanned, the disk becomes da0 and
    the CD-ROM, which no disk driver takes, a pass-through device; the
    device table read through xpt0 lists both units."""
    disk, cd = stick(m), stick(m, "cd.iso", 2)
    extra = ["-device", "piix3-usb-uhci,id=uhci",
             "-drive", "if=none,id=hd,format=raw,file=%s" % disk,
             "-drive", "if=none,id=cd,format=raw,media=cdrom,file=%s" % cd,
             "-device", "usb-bot,bus=uhci.0,port=1,id=bot",
             "-device", "scsi-hd,bus=bot.0,scsi-id=0,lun=0,drive=hd",
             "-device", "scsi-cd,bus=bot.0,scsi-id=0,lun=1,drive=cd"]
    r = m.boot(append="init_path=/sbin/uumass uumass.mode=pass", modules=[uumass_root(m)],
               marker=r"^uumass: done, \d+ failed$", timeout=300, extra=extra)
    check(r.reason == "marker", r, "the program did not finish")
    lines = r.output.splitlines()
    for want in ["da0 at umass-sim0 bus 0 target 0 lun 0",
                 "da0: %dMB (%d 512 byte sectors: 64H 32S/T %dC)" % (
                     STICK_MB, STICK_MB * 2048, STICK_MB * 2048 // (64 * 32)),
                 "ucampass: device lun 0 type 0", "ucampass: device lun 1 type 5",
                 "ucampass: peripheral da0", "ucampass: peripheral pass0",
                 "ucampass: peripheral pass1",
                 "ucampass: match 1 buses 2 devices 3 peripherals status 0 calls 3"]:
        check(want in lines, r, "missing %r" % want)
    check(not any(l.startswith("da1") for l in lines), r, "a disk driver took the CD-ROM")


def root_image(m, name="umass-root.img"):
    path = os.path.join(m.tmp, name)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(m.kernel)), "root.img"), path)
    return path


def test_umass_ufs2_root(m):
    """The UFS2 root made by tools/mkroot.py, from the stick: mounted at the
    first try, its first programs run."""
    r = m.boot(append="vfs.root.mountfrom=ufs:/dev/da0",
               marker=r"preinit: (all checks passed|.*FAIL)", timeout=240,
               extra=usb_storage(root_image(m)))
    check(r.reason == "marker" and "preinit: all checks passed" in r.output, r,
          "the root on da0 did not run preinit")
    lines_in_order(r, ["Trying to mount root from ufs:/dev/da0", "preinit: all checks passed"])
    check(r.output.count("Trying to mount root from") == 1, r, "the root was not da0's at once")


def test_umass_volumes(m):
    ufs, fat = ufs2_volume(m), fat_volume(m)
    r = m.boot(append="init_path=/sbin/uumass", modules=[uumass_root(m)],
               marker=r"^uumass: done, \d+ failed$", timeout=300,
               extra=usb_storage(ufs, "ufs", 1) + usb_storage(fat, "fat", 2, controller=False))
    check(r.reason == "marker", r, "the program did not finish")
    lines_in_order(r, [
        "uumass: da0 appeared ok",
        "uumass: da1 appeared ok",
        "uumass: mount ufs rw 0",
        "uumass: ufs read 20 hello from the host",
        "uumass: ufs write ok",
        "uumass: ufs fsync ok",
        "uumass: unmount ufs 0",
        "uumass: mount ufs ro 0",
        "uumass: ufs read back ok",
        "uumass: unmount ufs 0",
        "uumass: mount msdosfs 0",
        "uumass: fat read 15 hello from fat",
        "uumass: fat write ok",
        "uumass: unmount msdosfs 0",
        "uumass: done, 0 failed",
    ])
    # The written volume is left clean and consistent (our UFS2 image
    # checker, written from the on-disk format), and mtools reads the FAT
    # file our kernel wrote.
    from ufs import test_ufs_rw
    import ufs_check
    check(test_ufs_rw.superblock_clean(ufs, 2), r, "the UFS2 volume is not marked clean")
    with open(ufs, "rb") as f:
        problems = ufs_check.check(f.read())
    check(not problems, r, "the UFS2 volume is damaged:\n%s" % "\n".join(problems[:20]))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    text = subprocess.run(["mtype", "-i", fat, "::/KERNEL.TXT"], capture_output=True,
                          text=True, env=env).stdout
    check(text == "written through usb\n", r, "mtools read %r" % text)
    linux_reads_fat(m, r, fat)


LINUX_LISTING = r"""
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    [ -b /dev/sda ] && break
    sleep 1
done
mkdir -p /mnt/f
mount -t vfat -o ro /dev/sda /mnt/f || echo "fat mount failed"
for f in /mnt/f/hello.txt /mnt/f/kernel.txt; do
    echo "F $f $(wc -c < $f) $(md5sum < $f | cut -d' ' -f1)"
done
"""


def linux_reads_fat(m, r, fat):
    """The Linux guest, with its uhci_hcd and usb-storage drivers, reads
    the FAT volume through QEMU's usb-storage: the files and their bytes
    are what the host and our kernel wrote. (Its UFS driver reads UFS1
    only; the UFS2 volume is checked by our image checker above.)"""
    import hashlib
    import linux_guest
    import qemu_run
    extra = usb_storage(fat, "fat", 1)
    import tempfile
    with tempfile.TemporaryDirectory(prefix="umass-linux-", dir=m.tmp) as tmp:
        cmd = linux_guest.prepare(tmp, LINUX_LISTING,
                                  kmods=["uhci_hcd", "usb_storage", "sd_mod", "vfat",
                                         "nls_cp437", "nls_ascii"], extra=extra)
        g = qemu_run.watch(cmd, marker=linux_guest.END.pattern, timeout=300,
                           stop_on_panic=False)
    got = dict((l.split()[1], l.split()[2:]) for l in g.output.splitlines()
               if l.startswith("F /mnt/"))
    want = {
        "/mnt/f/hello.txt": ["15", hashlib.md5(b"hello from fat\n").hexdigest()],
        "/mnt/f/kernel.txt": ["20", hashlib.md5(b"written through usb\n").hexdigest()],
    }
    check(got == want, r, "Linux read %r, want %r\n%s" % (got, want, g.output[-3000:]))


def test_umass_hotplug(m):
    """A stick plugged through QEMU's monitor while the system runs becomes
    da0 and is mounted; pulled while a file on it and the disk itself are
    open, the reads get errors, the disk goes away and the volume still
    unmounts, without a panic."""
    from dev.test_em import Guest
    from systest import Failure
    ufs = ufs2_volume(m, "hot.img")
    g = Guest(m, "init_path=/sbin/uumass uumass.mode=hold", [],
              extra=["-device", "piix3-usb-uhci,id=uhci",
                     "-drive", "if=none,id=hot,format=raw,file=%s" % ufs],
              modules=[uumass_root(m)])
    try:
        g.wait_line("uumass: devfs 0", 120)
        reply = g.qmp_cmd("device_add", driver="usb-storage", id="s1", bus="uhci.0", port="1",
                          drive="hot")
        if "error" in reply:
            raise Failure("device_add: %r" % reply)
        g.wait_line("uumass: ready for removal", 180)
        reply = g.qmp_cmd("device_del", id="s1")
        if "error" in reply:
            raise Failure("device_del: %r" % reply)
        g.wait_line("uumass: done, 0 failed", 180)
        text = g.text()
        lines = text.splitlines()
        for want in ["uumass: da0 appeared ok", "uumass: mount ufs ro 0", "uumass: holding 1 1",
                     "uumass: da0 node gone 1", "uumass: unmount after removal 0"]:
            if want not in lines:
                raise Failure("missing %r\n%s" % (want, g.report()))
        if not any(l.startswith("uumass: read after removal errno ") for l in lines):
            raise Failure("the reads got no error\n%s" % g.report())
        if "panic" in text:
            raise Failure("a panic\n%s" % g.report())
        for want in ["(da0:umass-sim0:0:0:0): lost device",
                     "(da0:dead_sim0:0:0:0): removing device entry"]:
            if want not in lines:
                raise Failure("missing %r\n%s" % (want, g.report()))
    finally:
        g.stop()


def test_umass_user_ccbs(m):
    """User CCBs through xpt0 and da0's pass-through device: the device
    table listed, inquiry, test-unit-ready and read capacity run, and the
    requests a user may not make refused."""
    r = m.boot(append="init_path=/sbin/uumass uumass.mode=pass", modules=[uumass_root(m)],
               marker=r"^uumass: done, \d+ failed$", timeout=300,
               extra=usb_storage(stick(m)))
    check(r.reason == "marker", r, "the program did not finish")
    lines_in_order(r, [
        "ucampass: xpt0 read-only open refused ok",
        "ucampass: xpt0 open ok",
        "ucampass: match with an empty buffer refused ok",
        "ucampass: match 1 buses 1 devices 2 peripherals status 0 calls 2",
        "ucampass: passthru of da0 0 /dev/pass0",
        "ucampass: pass open ok",
        "ucampass: bus scan through pass refused ok",
        "ucampass: test unit ready 0 status 0x1 scsi 0",
        "ucampass: inquiry 0 status 0x1 resid 0 vendor QEMU     product QEMU HARDDISK   ",
        "ucampass: read capacity 0 status 0x1 blocks %d size 512" % (STICK_MB * 2048),
        "ucampass: 64 KiB read from a page boundary ok",
        "ucampass: 64 KiB read past the mapping limit refused ok",
        "ucampass: command pointer refused ok",
        "ucampass: done, 0 failed",
        "uumass: done, 0 failed",
    ])
    # The disk and pass-through drivers attach as the probe completes, in
    # either order: the match lists both, in the order they attached.
    lines = r.output.splitlines()
    for want in ["ucampass: peripheral da0", "ucampass: peripheral pass0"]:
        check(want in lines, r, "missing %r" % want)


if __name__ == "__main__":
    main([test_umass_da_appears, test_umass_bot_units, test_umass_ufs2_root, test_umass_volumes, test_umass_hotplug,
          test_umass_user_ccbs])
