#!/usr/bin/env python3
"""The SMBus controller interface on the emulator's PIIX4 host: the host
attaches, byte-data transfers to one of the EEPROMs read back what was
written, a word read and the refused three-byte request behave as the host
defines them, a device that does not answer is an I/O error counted as a
device error, and the chassis EEPROM's product id is read through it; the
same on the q35 machine's ICH9 host, which takes over the interface, with
its quick and word transactions. And product identification from the
chassis EEPROM: the test image writes the test's image into the EEPROM at
the chassis address before identification runs (the emulator's EEPROMs
come back blank from a machine reset, so the image cannot be written on
one boot for the next), and process 1 reads it back through the controller
interface and through the "smb" device, and prints what was identified."""
import os
import shutil
from systest import main, check, lines_in_order, user_program, ffs_image
import qemu_run


def test_piix4_host(m):
    r = m.boot(append="selftest=smbus", marker=r"^selftest: (done|FAILED)", timeout=120)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check("Intel 82371AB SMB controller" in r.output, r, "host not probed")
    lines_in_order(r, [
        "selftest: smbus initialized 1",
        "selftest: smbus bytes write 0 read 0: a1 b2 c3 d4",
        "selftest: smbus word 0: b2 c3",
        "selftest: smbus three short 1",
        "selftest: smbus absent device 5 errors 1",
        "selftest: smbus stats 0 read yes written yes",
        "selftest: smbus chassis write 0 product 1282",
    ])


def test_ich9_host(m):
    r = m.boot(append="selftest=smbus", marker=r"^selftest: (done|FAILED)", timeout=120,
               extra=["-M", "q35"])
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check("ichsmb0: <SMBus controller>" in r.output, r, "host not attached")
    lines_in_order(r, [
        "selftest: smbus initialized 1",
        "selftest: smbus bytes write 0 read 0: a1 b2 c3 d4",
        # Two byte-data reads on this host, the same bytes.
        "selftest: smbus word 0: b2 c3",
        "selftest: smbus three short 1",
        # No acknowledge, counted as a target acknowledge timeout.
        "selftest: smbus absent device 4 errors 1",
        "selftest: smbus ich quick 0 absent 4 word 0 b2a1",
        "selftest: smbus stats 0 read yes written yes",
        "selftest: smbus chassis write 0 product 1282",
    ])


def chassis_image(product_id, cluster=None):
    """A chassis EEPROM's first 116 bytes: the product id at 4-5, big-endian;
    the cluster mark 0xae 0x01 at 62-63 with the cluster byte at 64."""
    b = bytearray(116)
    b[4:6] = product_id.to_bytes(2, "big")
    if cluster is not None:
        b[62:65] = bytes([0xae, 0x01, cluster])
    return bytes(b)


def loader_form(image):
    """The image's non-zero runs as the test image's debug.chassis_eeprom
    ("OFF:HEX,..."); the EEPROM starts blank."""
    runs, i = [], 0
    while i < len(image):
        if image[i] == 0:
            i += 1
            continue
        j = i
        while j < len(image) and image[j] != 0:
            j += 1
        runs.append("%d:%s" % (i, image[i:j].hex()))
        i = j
    return ",".join(runs)


def eeprom_root(m, name, image):
    tree = os.path.join(m.tmp, name + "-tree")
    for d in ("sbin", "dev"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    prog = user_program(m, "ueeprom")
    shutil.copy(prog, os.path.join(tree, "sbin", "ueeprom"))
    os.chmod(os.path.join(tree, "sbin", "ueeprom"), 0o555)
    with open(os.path.join(tree, "eeprom.img"), "wb") as f:
        f.write(image)
    img = ffs_image(m, tree, name + ".img", "4m", options=("minfree=0",))
    return img


FORCE_766 = ["-machine", "pc,smbios-entry-point-type=32",
             "-smbios", "type=2,manufacturer=FORCE COMPUTERS,product=CPCI-766"]
BRASTEL = ["-machine", "pc,smbios-entry-point-type=32",
           "-smbios", "type=2,manufacturer=VELORIN NETWORKS,product=ZARVEL_MBD_865"]
# The same board on the q35 machine: its ICH9 host, whose transactions after
# start-up end in the host's interrupt.
BRASTEL_ICH = ["-machine", "q35,smbios-entry-point-type=32",
               "-smbios", "type=2,manufacturer=VELORIN NETWORKS,product=ZARVEL_MBD_865"]


def test_product_from_the_chassis_eeprom(m):
    # Each row: the board's QEMU set-up, the chassis EEPROM image, what is
    # identified from it, and a line the identification prints.
    rows = [
        ("vaskor", FORCE_766, chassis_image(1297),
         "product vaskor re 4 RE-Dossa slot 0 chassis 0 slots 6 6 pfe 1 lcc 0", None),
        ("halvek", FORCE_766, chassis_image(1294),
         "product halvek re 4 RE-Dossa slot 0 chassis 0 slots 8 12 pfe 2 lcc 0", None),
        ("unrecognised", FORCE_766, chassis_image(0x1234),
         "product unknown re 4 RE-Dossa slot 0 chassis 0 slots 8 12 pfe 2 lcc 0",
         "Error: Unrecognized Velorin Product ID (0x1234)"),
        # A branch router's chassis id names the routing engine too; the
        # cluster byte places a KVR kernel only, so this one stays alone.
        ("elsket", BRASTEL, chassis_image(1305, cluster=0x21),
         "product elsket re 18 RE-Crovin slot 0 chassis 0 slots 8 12 pfe 2 lcc 0", None),
        ("elsket-ich", BRASTEL_ICH, chassis_image(1305),
         "product elsket re 18 RE-Crovin slot 0 chassis 0 slots 8 12 pfe 2 lcc 0", None),
    ]
    for name, extra, image, want, message in rows:
        r = m.boot(append="init_path=/sbin/ueeprom debug.chassis_eeprom=" + loader_form(image),
                   modules=[eeprom_root(m, name, image)], marker=r"^ueeprom: (done|FAILED)",
                   timeout=240, extra=extra)
        check("selftest: chassis EEPROM %d bytes written, error 0" % sum(1 for b in image if b)
              in r.output, r, "%s: the image was not written" % name)
        lines_in_order(r, [
            "ueeprom: read 0 same",
            "ueeprom: " + want,
            # Only the super-user writes through the controller interface.
            "ueeprom: user: write 1",
            # The device node is the super-user's alone.
            "ueeprom: user: smb open 13",
            "ueeprom: root: read 0 0 write 0 read 0 5a",
            "ueeprom: bad records 22 22",
            # The chassis daemon's path: the device, at the file offset
            # and at a one-shot register.
            "ueeprom: smb addr 0 read 116 same",
            "ueeprom: smb register 0 read 1 same",
            "ueeprom: smb stats 0 read yes open 1",
            "ueeprom: smb bad command 19",
            "ueeprom: done",
        ])
        check(message is None or message in r.output, r, "%s: no %r" % (name, message))
        check("device timeout" not in r.output, r, "%s: a transaction timed out" % name)


if __name__ == "__main__":
    main([test_piix4_host, test_ich9_host, test_product_from_the_chassis_eeprom])
