#!/usr/bin/env python3
"""ATA disks of QEMU's PC machine as GEOM disks: the root file system, made
by tools/mkroot.py, is mounted from the master disk of the PIIX3 (in
multiword DMA) and runs the first programs; with DMA turned off the disk
runs in PIO mode; the root also comes from partition 'a' of a disklabel
in slice 1 (ad0s1a); a disk on port 0 of an ICH9 AHCI controller serves the
root the same way (each root must come from its disk at the first try, not
from the memory disk after it); the UFS program writes a UFS1 volume on the
PIIX disk that Linux's own drivers then read, and a UFS2 volume on the AHCI
disk and on the PIIX disk that a fresh read-only mount in our kernel checks,
and our UFS2 image checker after it (its files read back too), each left
clean; a
panic dumps onto the PIIX disk and the dump is read back from its image; a
200 GiB sparse slave partitioned by util-linux sfdisk with a GUID partition
table serves the root from its entry of the system's own type that begins
past 150 GiB (48-bit commands), named ad1s2, while the CD-ROM on the second
channel is left alone; on QEMU's ISA-only PC the fixed channels attach from
the ISA bus and the root comes from the second one; a user program works
the "ata" control device and the disk's ioctls; a slave whose every read
fails (QEMU's blkdebug driver) is taken up by the boot list once (the PC
keeps no list, so the disk stays in it)."""
import os
import re
import shutil
import subprocess
from systest import main, check, lines_in_order, user_program, built
import qemu_run

SYSTEM_TYPE = "516E7CB4-6ECF-11D6-8FF8-00022D09712B"
LINUX_TYPE = "0FC63DAF-8483-4772-8E79-3D69D8477DE4"


def root_image(m, name):
    path = os.path.join(m.tmp, name)
    shutil.copy(built(m, "root.img"), path)
    return path


def drive(path, index, media="disk"):
    return ["-drive", "file=%s,format=raw,if=ide,index=%d,media=%s" % (path, index, media)]


def ahci_drive(path):
    return ["-device", "ahci,id=ahci", "-drive", "file=%s,format=raw,if=none,id=d0" % path,
            "-device", "ide-hd,drive=d0,bus=ahci.0"]


def boot_root(m, append, drives):
    return m.boot(append=append, marker=r"preinit: (all checks passed|.*FAIL)", timeout=120,
                  extra=drives)


def root_from(r, spec):
    """The root came from spec at the first try: a failed mount would be
    followed by another try (the memory disk's, for one), and preinit
    passes on that root as well."""
    tries = re.findall(r"Trying to mount root from (\S+)", r.output)
    check(tries == [spec], r, "the root was tried from %r, not from %s alone" % (tries, spec))


def test_ata_root_dma(m):
    disk = root_image(m, "ad0.img")
    r = boot_root(m, "vfs.root.mountfrom=ufs:/dev/ad0", drive(disk, 0))
    check(r.reason == "marker", r, "the root on ad0 did not run preinit")
    root_from(r, "ufs:/dev/ad0")
    check("atapci0: <Intel PIIX3 WDMA2 controller>" in r.output, r, "the PIIX3 was not named")
    lines_in_order(r, [
        "ad0: 4MB <QEMU HARDDISK 2.5+> at ata0-master WDMA2",
        "Trying to mount root from ufs:/dev/ad0",
        "preinit: all checks passed",
    ])
    # QEMU's second channel holds its CD-ROM: no disk driver takes it.
    check("ad2:" not in r.output and "ad1:" not in r.output and "afd" not in r.output, r,
          "a disk appeared for the CD-ROM")


def test_ata_root_pio(m):
    disk = root_image(m, "ad0pio.img")
    r = boot_root(m, "vfs.root.mountfrom=ufs:/dev/ad0 hw.ata.ata_dma=0", drive(disk, 0))
    check(r.reason == "marker", r, "the root on ad0 in PIO mode did not run preinit")
    root_from(r, "ufs:/dev/ad0")
    lines_in_order(r, [
        "ad0: 4MB <QEMU HARDDISK 2.5+> at ata0-master PIO4",
        "Trying to mount root from ufs:/dev/ad0",
        "preinit: all checks passed",
    ])


def test_ata_root_slice_label(m):
    """The root from ad0s1a: slice 1 of a boot record made by sfdisk holds a
    disklabel made by util-linux fdisk, whose partition 'a' holds the
    volume."""
    disk = os.path.join(m.tmp, "labelled.img")
    subprocess.run(["truncate", "-s", "32M", disk], check=True)
    subprocess.run(["sfdisk", "-q", disk],
                   input=b"label: dos\nunit: sectors\n\nstart=2048, size=16384, type=a5\n",
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A label with 'a' of 6 MiB at the slice's start; the whole-disk 'd'
    # fdisk adds is deleted.
    subprocess.run(["fdisk", disk], input=b"b\ny\nn\na\n\n+6M\nd\nd\nw\n", check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The volume's first 8 KiB are its unused boot area: the label in the
    # slice's second sector stays.
    root = built(m, "root.img")
    subprocess.run(["dd", "if=" + root, "of=" + disk, "bs=512", "skip=16",
                    "seek=%d" % (2048 + 16), "conv=notrunc", "status=none"], check=True)
    r = boot_root(m, "vfs.root.mountfrom=ufs:/dev/ad0s1a", drive(disk, 0))
    check(r.reason == "marker", r, "the root on ad0s1a did not run preinit")
    root_from(r, "ufs:/dev/ad0s1a")
    lines_in_order(r, [
        "Trying to mount root from ufs:/dev/ad0s1a",
        "preinit: all checks passed",
    ])


def test_ata_ahci_root(m):
    disk = root_image(m, "ahci.img")
    r = boot_root(m, "vfs.root.mountfrom=ufs:/dev/ad0", ahci_drive(disk))
    check(r.reason == "marker", r, "the root on the AHCI disk did not run preinit")
    root_from(r, "ufs:/dev/ad0")
    check("atapci1: <Intel ICH9 SATA300 controller>" in r.output, r, "the AHCI part was not named")
    lines_in_order(r, [
        "ad0: 4MB <QEMU HARDDISK 2.5+> at ata0-master SATA150",
        "Trying to mount root from ufs:/dev/ad0",
        "preinit: all checks passed",
    ])


def write_volume(m, image, version, drives):
    """The UFS program writes the volume on ad0, and a fresh read-only
    mount in our kernel checks it; the superblock is left clean."""
    from ufs import test_ufs_rw
    program = user_program(m, "ufsrw")
    r = m.boot(append="selftest=ataufsrw", modules=[program + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=300, extra=drives)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    failed = [l for l in r.output.splitlines() if l.startswith("ufsrw:") and "FAILED" in l]
    check(not failed, r, "failed steps: %s" % failed)
    lines_in_order(r, [
        "selftest: ataufsrw ad0 mount rw 0",
        "ufsrw: done, 0 failed",
        "selftest: ataufsrw ad0 rw unmounted: mounts none",
        "selftest: ataufsrw ad0 mount ro 0",
        "ufsrw: checked, 0 failed",
        "selftest: ataufsrw ad0 ro unmounted: mounts none",
        "selftest: done",
    ])
    check(test_ufs_rw.superblock_clean(image, version), r,
          "the UFS%d volume is not marked clean" % version)
    return r


def test_ata_ufs_written(m):
    """The UFS program writes a volume on ad0 through the PIIX disk; the
    superblock is left clean, and the Linux guest, on the same emulated
    machine with its ata_piix driver, reads the tree the program left."""
    from ufs import test_ufs_rw
    import linux_guest
    image = test_ufs_rw.make_volume(m, 1)
    r = write_volume(m, image, 1, drive(image, 0))
    filled = re.findall(r"^ufsrw: filled inodes (\d+) bytes (\d+)$", r.output, re.M)
    check(len(filled) == 1, r, "the program did not fill the volume")
    want = test_ufs_rw.expected_tree(int(filled[0][0]), int(filled[0][1]))
    g = linux_guest.run(test_ufs_rw.LISTING, disk=image, kmods=["ufs"], timeout=240)
    check(g.script_status == 0, r, "Linux could not read the volume (status %s)\n%s" % (
        g.script_status, g.report()))
    got = {}
    for line in g.script_output.splitlines():
        parts = line.strip().split(" ")
        if len(parts) >= 2 and parts[0] in ("F", "D", "L"):
            got[parts[1]] = line.strip()
    wrong = sorted(p for p in set(want) | set(got) if want.get(p) != got.get(p))
    check(not wrong, r, "the volume as Linux reads it differs:\n%s" % "\n".join(
        "want %s\n got %s" % (want.get(p), got.get(p)) for p in wrong[:20]))


def ufs2_written(m, drives, disk_line, where):
    """A UFS2 volume with ACLs in its extended-attribute areas on the disk
    drives(image) gives: written by the UFS program (extended attributes
    and ACLs too), unmounted clean, checked by a fresh read-only mount, and
    then by our UFS2 image checker on the host, which also reads its files
    back."""
    from ufs import test_ufs_rw
    image = test_ufs_rw.make_volume(m, 2)
    r = write_volume(m, image, 2, drives(image))
    check(disk_line in r.output, r, "the volume was not on the %s disk" % where)
    check("ufsrw: acl set ok" in r.output and "ufsrw: check acl ok" in r.output, r,
          "the ACL steps did not run")
    # Our own image checker, written from the on-disk format: the volume
    # the disk holds is consistent, and its files read back as the program
    # wrote them (the one that fills the volume needs more than the
    # checker's single indirect level).
    import hashlib
    import ufs_check
    with open(image, "rb") as f:
        data = f.read()
    problems = ufs_check.check(data)
    check(not problems, r, "the %s volume is damaged:\n%s" % (where, "\n".join(problems[:20])))
    filled = re.findall(r"^ufsrw: filled inodes (\d+) bytes (\d+)$", r.output, re.M)
    check(len(filled) == 1, r, "the program did not fill the volume")
    want = test_ufs_rw.expected_tree(int(filled[0][0]), int(filled[0][1]))
    wrong = []
    for path, line in sorted(want.items()):
        words = line.split(" ")
        if words[0] != "F" or path == "./full/big":
            continue
        got = ufs_check.read_file(data, path[2:])
        if got is None or len(got) != int(words[2]) or hashlib.md5(got).hexdigest() != words[5]:
            wrong.append("%s: %s" % (path, "missing" if got is None else "%d bytes" % len(got)))
    check(not wrong, r, "files read back wrong from the %s volume:\n%s" % (
        where, "\n".join(wrong[:20])))


def test_ata_ahci_ufs2_written(m):
    ufs2_written(m, ahci_drive, "ad0: 8MB <QEMU HARDDISK 2.5+> at ata0-master SATA150", "AHCI")


def test_ata_piix_ufs2_written(m):
    ufs2_written(m, lambda image: drive(image, 0),
                 "ad0: 8MB <QEMU HARDDISK 2.5+> at ata0-master WDMA2", "PIIX")


def test_ata_panic_dump(m):
    disk = os.path.join(m.tmp, "dump.img")
    subprocess.run(["truncate", "-s", "64M", disk], check=True)
    udump = user_program(m, "udump")
    r = m.boot(append="selftest=atadump debug.debugger_on_panic=0",
               modules=[udump + " type=exec_image"],
               marker=r"^Dump complete$|DUMP FAILED|Dump failed", timeout=240,
               stop_on_panic=False, extra=drive(disk, 0))
    lines_in_order(r, [
        "udump: it becomes the dump device ok",
        "selftest: atadump program status 0",
        "panic: selftest ata dump",
        "Dump complete",
    ])
    # The dump's trailing header is the disk's last sector; the leading one
    # is the same record, at the start of the dump.
    with open(disk, "rb") as f:
        data = f.read()
    magic = b"Quilmar Kernel Dump"
    trailer = data[-512:]
    check(trailer.startswith(magic), r, "no dump header in the disk's last sector")
    check(b"selftest ata dump" in trailer, r, "the header does not name the panic")
    # The first copy: the memory in the dump may hold the record too.
    lead = data.find(trailer, 0, len(data) - 512)
    check(lead >= 0, r, "no leading header matches the trailing one")
    # The console counted the dump in MB; that much lies between the two.
    mb = int(re.search(r"^Dumping (\d+) MB:", r.output, re.M).group(1))
    check(len(data) - 512 - (lead + 512) >= mb << 20, r, "the dump is shorter than announced")
    check(any(data[lead + 512:lead + 512 + 65536]), r, "the dump is empty")


def test_ata_gpt_48bit(m):
    big = os.path.join(m.tmp, "big.img")
    subprocess.run(["truncate", "-s", "200G", big], check=True)
    start1, size1 = 2048, 20480
    # The second entry starts 150 GiB in: every request to it needs a
    # 48-bit command.
    start2 = 150 * 1024 * 1024 * 2
    size2 = 8192
    layout = ("label: gpt\nunit: sectors\n\n"
              "start=%d, size=%d, type=%s\n"
              "start=%d, size=%d, type=%s\n" % (start1, size1, LINUX_TYPE, start2, size2,
                                                SYSTEM_TYPE))
    subprocess.run(["sfdisk", "-q", big], input=layout.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    root = built(m, "root.img")
    subprocess.run(["dd", "if=" + root, "of=" + big, "bs=512", "seek=%d" % start2,
                    "conv=notrunc,sparse", "status=none"], check=True)
    small = root_image(m, "ad0small.img")
    r = boot_root(m, "vfs.root.mountfrom=ufs:/dev/ad1s2", drive(small, 0) + drive(big, 1))
    check(r.reason == "marker", r, "the root on GPT entry ad1s2 did not run preinit")
    root_from(r, "ufs:/dev/ad1s2")
    lines_in_order(r, [
        "ad1: 204800MB <QEMU HARDDISK 2.5+> at ata0-slave WDMA2",
        "Trying to mount root from ufs:/dev/ad1s2",
        "preinit: all checks passed",
    ])


def test_ata_isa_root(m):
    # No PCI: both channels are the fixed ISA ones the hints place, and
    # the disk on the second (ports 0x170 and 0x376, irq 15) holds the root.
    disk = root_image(m, "isa.img")
    r = boot_root(m, "vfs.root.mountfrom=ufs:/dev/ad2", ["-M", "isapc"] + drive(disk, 2))
    check(r.reason == "marker", r, "the root on the ISA channel did not run preinit")
    root_from(r, "ufs:/dev/ad2")
    check("atapci" not in r.output, r, "a PCI controller appeared on the ISA machine")
    lines_in_order(r, [
        "ata0 at port 0x1f0-0x1f7,0x3f6 irq 14 on isa0",
        "ata1 at port 0x170-0x177,0x376 irq 15 on isa0",
        "ad2: 4MB <QEMU HARDDISK 2.5+> at ata1-master PIO4",
        "Trying to mount root from ufs:/dev/ad2",
        "preinit: all checks passed",
    ])


def test_ata_control_ioctls(m):
    disk = root_image(m, "ctl.img")
    program = user_program(m, "uatactl")
    r = m.boot(append="selftest=atactl", modules=[program + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=180, extra=drive(disk, 0))
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("uatactl: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) >= 30 and not failed, r, "failed checks: %r" % failed)
    check("uatactl: 0 failed" in lines, r, "the program's summary")
    check("uatactl: raw model [QEMU HARDDISK" in r.output, r, "the raw identify model")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


def test_ata_failed_disk_leaves_boot_list(m):
    """Every read of the slave fails in QEMU's block layer (its blkdebug
    driver injects EIO, which the IDE model reports as an aborted
    command): the disk attaches, its reads fail, the boot list takes the
    failure up once (the PC keeps no list: there is nothing to take the
    disk out of), and the boot goes on from the master."""
    root = root_image(m, "ad0fail.img")
    bad = os.path.join(m.tmp, "bad.img")
    subprocess.run(["truncate", "-s", "4M", bad], check=True)
    rules = os.path.join(m.tmp, "bad.rules")
    with open(rules, "w") as f:
        f.write('[inject-error]\nevent = "read_aio"\nerrno = "5"\nonce = "off"\n')
    r = boot_root(m, "vfs.root.mountfrom=ufs:/dev/ad0",
                  drive(root, 0) + ["-drive", "file=blkdebug:%s:%s,format=raw,if=ide,index=1,"
                                    "media=disk" % (rules, bad)])
    check(r.reason == "marker", r, "the boot did not reach preinit")
    root_from(r, "ufs:/dev/ad0")
    failures = re.findall(r"^ad1: FAILURE - READ\S* status=", r.output, re.M)
    check(len(failures) >= 2, r, "the slave's reads did not fail repeatedly: %d" % len(failures))
    kept = re.findall(r"^ad1 not removed from the boot list as there will be no boot device "
                      r"for the next boot$", r.output, re.M)
    check(len(kept) == 1, r, "the failure was taken up %d times" % len(kept))
    check("ad0 removed" not in r.output and "ad0 not removed" not in r.output and
          "ad0: FAILURE" not in r.output, r,
          "the good disk failed")
    lines_in_order(r, [
        "ad1: 4MB <QEMU HARDDISK 2.5+> at ata0-slave WDMA2",
        "ad1 not removed from the boot list as there will be no boot device for the next boot",
        "Trying to mount root from ufs:/dev/ad0",
        "preinit: all checks passed",
    ])


if __name__ == "__main__":
    main([test_ata_root_dma, test_ata_root_pio, test_ata_root_slice_label,
          test_ata_ahci_root, test_ata_ufs_written, test_ata_ahci_ufs2_written,
          test_ata_piix_ufs2_written,
          test_ata_panic_dump,
          test_ata_gpt_48bit, test_ata_isa_root, test_ata_control_ioctls,
          test_ata_failed_disk_leaves_boot_list])
