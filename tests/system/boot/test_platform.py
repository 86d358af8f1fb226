#!/usr/bin/env python3
"""Board identification on QEMU set-ups that stand for each kind of board:
the SMBIOS base-board strings given with -smbios, board signatures put in
the BIOS area with the generic loader device, and the boot environment's
retype. Process 1 reads the hw.re nodes and the boot-device nodes, writes
a boot list and a next boot device where the board keeps them in CMOS, the
board's CMOS settings (thermal control circuit, memory test), and
a process without the super-user is refused the write, and sets the
watchdog period. The SMBus host's
attach names the engine from its model's assembly id."""
import os
from systest import main, check, lines_in_order, init_boot, ffs_image, program_tree


def plat_root(m):
    img = os.path.join(m.tmp, "uplat-root.img")
    if os.path.exists(img):
        return img
    return ffs_image(m, program_tree(m, "uplat", names=("uplat", "shelfd")), "uplat-root.img")


def signature(m, name, data):
    """A file the loader device copies into the BIOS area at 0xf1000 (where it does not
    overwrite the firmware's own code)."""
    path = os.path.join(m.tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    return ["-device", "loader,file=%s,addr=0xf1000,force-raw=on" % path]


def smbios(maker, product, version=None, date=None):
    args = ["-machine", "pc,smbios-entry-point-type=32",
            "-smbios", "type=2,manufacturer=%s,product=%s" % (maker, product)]
    bios = ["type=0"]
    if version:
        bios.append("version=" + version)
    if date:
        bios.append("date=" + date)
    if len(bios) > 1:
        args += ["-smbios", ",".join(bios)]
    return args


def run(m, append="", extra=()):
    return init_boot(m, "uplat", [plat_root(m)], append=append, timeout=240, extra=list(extra))


def test_pc_is_the_ulvar(m):
    r = run(m)
    check("Ulvar CPU" in r.output, r, "no Ulvar message")
    lines_in_order(r, [
        "uplat: type 0 series 1 name Ulvar model ulvar",
        # The Ulvar's product comes from the boot environment: none here.
        "uplat: product unknown series 1 simulation 0 slots 8 12 pfe 2 lcc 0",
        "uplat: bios version default date - id -",
        "uplat: reboot reason 0 hostname re0 slot 0",
        "uplat: internal devices - -",
        # The PC keeps no boot list: the nodes are empty and take nothing.
        "uplat: bootdevs - next - current unknown",
        "uplat: set 0 0; bootdevs - next -",
        "uplat: chassis macaddrs write 0 read 0 len 8 count 64",
        "uplat: user: chassis macaddrs write 1",
        # No thermal circuit or memory-test setting on the PC.
        "uplat: tcc -",
        "uplat: memtest -",
        # The PC has no second 8254 here: the soft watchdog, armed at boot.
        "uplat: watchdog 180 induce 0",
        "uplat: watchdog set 30 0 -> 30; -1 0 -> 30; -7 22 -> 30",
        "uplat: user: watchdog write 1 induce write 1",
        "uplat: watchdog after user 30",
        "uplat: done, 0 failed",
    ])


def test_chassis_serialid_only_from_the_chassis_daemon(m):
    # A product that serves the node (the boot variable "model").
    r = run(m, append="model=16")
    lines_in_order(r, [
        "uplat: product halvek series 1 simulation 1 slots 8 12 pfe 2 lcc 0",
        "uplat: chassis serialid -",
        # Root, but not the chassis daemon: refused, and nothing written.
        "uplat: chassis serialid write by uplat 1; now -",
        # Anyone reads it; an unprivileged write is refused.
        "uplat: user: chassis serialid read 0 write 1",
        "uplat: shelfd write 0",
        "uplat: chassis serialid after shelfd CHS-42",
        "uplat: done, 0 failed",
    ])
    r = run(m)
    lines_in_order(r, [
        # Other products do not serve it at all.
        "uplat: chassis serialid -",
        "uplat: chassis serialid write by uplat 0; now -",
    ])


def test_pc_in_a_multichassis_system(m):
    # The boot environment's chassis id 16: the switch chassis' limits.
    r = run(m, append="cid=16")
    check("INFO: Got chassis ID 16 from boot arg\n" in r.output and
          "INFO: Forcing the TNP chassis ID to be 16\n" in r.output, r, "the chassis id")
    # The switch chassis' engines get 20 s to come back, not 15.
    lines_in_order(r, [
        "uplat: product unknown series 1 simulation 1 slots 32 32 pfe 2 lcc 4",
        "uplat: pfe reconnect 20",
        "uplat: done, 0 failed",
    ])
    r = run(m, append="cid=20")
    check("Illegal chassis ID 20 in boot arg, using default 0\n" in r.output, r,
          "the illegal chassis id")
    lines_in_order(r, ["uplat: product unknown series 1 simulation 1 slots 8 32 pfe 2 lcc 4",
                       "uplat: pfe reconnect 15"])


def test_force_cpci766(m):
    r = run(m, extra=smbios("FORCE COMPUTERS", "CPCI-766", version="F7.2"))
    check("Ulvar CPU" not in r.output, r, "taken for a PC")
    lines_in_order(r, [
        "uplat: type 4 series 1 name RE-Dossa model force",
        # The PC's SMBus EEPROMs are blank: product id 0 is no product.
        "uplat: product unknown series 1 simulation 0 slots 8 12 pfe 2 lcc 0",
        "uplat: bios version F7.2 date - id -",
        # The thermal control circuit is bit 4 of a CMOS byte: a write of
        # 16 turns it on, 0 off; the board has no memory-test setting.
        "uplat: tcc 0; 16 0 -> 16; 0 -> 0",
        "uplat: memtest -",
        "uplat: done, 0 failed",
    ])


def test_retype_is_the_sellow(m):
    r = run(m, append="retype=1", extra=smbios("FORCE COMPUTERS", "CPCI-765"))
    lines_in_order(r, [
        "uplat: type 7 series 1 name RE-Sellow model celestica",
        # Its TCO watchdog is installed; the PC has no ICH bridge, so the
        # soft countdown takes the periods.
        "uplat: watchdog set 30 0 -> 30; -1 0 -> 30; -7 22 -> 30",
        "uplat: done, 0 failed",
    ])


def test_velorin_board_keeps_its_boot_list_in_cmos(m):
    extra = smbios("VELORIN NETWORKS", "ZARVEL_MBD_865", version="VN-3.3", date="01/02/2026")
    extra += signature(m, "zarvel.sig", b"ZARVEL_MB0-b17 trailing words\0")
    r = run(m, extra=extra)
    lines_in_order(r, [
        "uplat: type 17 series 1 name RE-Brastel model VELORIN NETWORKS",
        "uplat: bios version VN-3.3 date 01/02/2026 id 0-b17",
        # The board's late hook installs the whole list once, the pointer
        # at 0 (no device of that index).
        "uplat: bootdevs compact-flash,recovery-compact-flash,removable-compact-flash,usb"
        " next unknown current invalid-dev-0",
        "uplat: set 0 0; bootdevs compact-flash,usb next usb",
        "uplat: user: bootdevs write 1",
        "uplat: after user: bootdevs compact-flash,usb",
        "uplat: done, 0 failed",
    ])


def test_dunmel_family_completes_its_slot_maps_and_boot_list(m):
    # The other VELORIN board: the late hook walks the PCI device list for
    # the slot maps (nothing of the branch routers on a PC) and then installs
    # the boot list once, the pointer at 0.
    extra = smbios("VELORIN NETWORKS", "DULVAN_MBD_915", version="VN-2.1", date="03/04/2026")
    extra += signature(m, "dulvan.sig", b"DULVAN_MB0-a05 more\0")
    r = run(m, extra=extra)
    check("Could not get pci device information" not in r.output, r, "the walk failed")
    lines_in_order(r, [
        "uplat: type 14 series 1 name RE-Effrin model VELORIN NETWORKS",
        "uplat: bios version VN-2.1 date 03/04/2026 id 0-a05",
        "uplat: bootdevs compact-flash,recovery-compact-flash,usb next unknown current invalid-dev-0",
        "uplat: done, 0 failed",
    ])


def test_teknor_signature(m):
    r = run(m, extra=signature(m, "teknor.sig", b"rOnKeT" + b" " * 8 + bytes([3, 0, 1, 4])))
    lines_in_order(r, [
        "uplat: type 2 series 1 name RE-Lumet model teknor",
        "uplat: bios version 3.14 date - id -",
        # A single chassis: the forwarding engines' device from the MAC map.
        "uplat: internal devices fxp1 -",
        "uplat: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_pc_is_the_ulvar, test_chassis_serialid_only_from_the_chassis_daemon,
          test_pc_in_a_multichassis_system, test_force_cpci766, test_retype_is_the_sellow,
          test_velorin_board_keeps_its_boot_list_in_cmos,
          test_dunmel_family_completes_its_slot_maps_and_boot_list, test_teknor_signature])
