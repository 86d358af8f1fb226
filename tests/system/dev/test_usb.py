#!/usr/bin/env python3
"""USB on QEMU's UHCI controllers: the PIIX3, PIIX4 and ICH9 functions
attach from PCI with their root hub; a keyboard on the root hub and a
mouse and a tablet behind an external hub are enumerated at boot, and
the listing program walks the tree through the bus's control device
(root and operator only, no request at all through a read-only
descriptor) and the HID report descriptors of the three are walked for
their usages' positions; devices plugged and pulled through QEMU's monitor while the
system runs appear and leave, and unclaimed devices are reported. On the
test image's stand-in controller, scripted devices QEMU lacks: an ACM
modem that a user program works as a terminal (speed and control lines
seen by the modem as class requests, "AT" answered "OK", carrier raised
and dropped, the modem pulled while open), a hub of 15 ports, and devices with malformed descriptors,
refused with their error while the rest of the tree attaches."""
import os
import re
from systest import main, check, lines_in_order, Failure, user_program
from dev.test_em import Guest
import em_peer

BOOT_TREE = ["-device", "piix3-usb-uhci,id=uhci",
             "-device", "usb-kbd,bus=uhci.0,port=1",
             "-device", "usb-hub,bus=uhci.0,port=2",
             "-device", "usb-mouse,bus=uhci.0,port=2.1",
             "-device", "usb-tablet,bus=uhci.0,port=2.3"]


def program(m, name="uusbdevs"):
    return user_program(m, name)


def tree_lines(output):
    """The program's device lines: (depth, port, addr, class, product)."""
    rx = re.compile(r'^uusbdevs: depth (\d+) port (\d+) addr (\d+) class (\d+) '
                    r'vendor (\S+) product (\S+) .* ports (\d+) "[^"]*" "([^"]*)" drivers (.*)$')
    return [mm.groups() for mm in map(rx.match, output.splitlines()) if mm]


def test_usb_boot_tree(m):
    r = m.boot(append="selftest=usbdevs", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=120, extra=BOOT_TREE)
    check(r.reason == "marker", r, "the self-test did not end")
    lines_in_order(r, [
        "uhci0: <Intel 82371SB (PIIX3) USB controller> port 0xc000-0xc01f irq 10 at device 3.0 on pci0",
        "usb0: USB revision 1.0",
        "uhub0: 2 ports with 2 removable, self powered",
        "uhub1: 8 ports with 8 removable, self powered",
        "uusbdevs: node root:operator 0660 ok",
        "uusbdevs: read request needs write access ok",
        "uusbdevs: read request on read-write node ok",
        "uusbdevs: set configuration needs write access ok",
        "uusbdevs: port power needs write access ok",
        "uusbdevs: control device opened ok",
        "uusbdevs: second open of the control device refused ok",
        "uusbdevs: read of 383 bytes refused ok",
        "uusbdevs: read of 385 bytes refused ok",
        "uusbdevs: queue drained ok",
        # The bus, the five devices and the two hubs' drivers.
        "uusbdevs: events ctrlr-attach 1 dev-attach 5 dev-detach 0 drv-attach 2 drv-detach 0",
        "uusbdevs: 5 devices, 0 failed",
        # The report descriptors read from QEMU's keyboard, mouse and
        # tablet, and where the usages lie in their reports.
        "selftest: usbhid addr 2 descriptor 63 bytes input report 8 bytes",
        "selftest: usbhid addr 2 usage 0x700e0 kind 0 pos 0 size 1",
        "selftest: usbhid addr 2 usage 0x80001 kind 1 pos 0 size 1",
        "selftest: usbhid addr 4 descriptor 52 bytes input report 4 bytes",
        "selftest: usbhid addr 4 usage 0x90001 kind 0 pos 0 size 1",
        "selftest: usbhid addr 4 usage 0x10030 kind 0 pos 8 size 8",
        "selftest: usbhid addr 4 usage 0x10031 kind 0 pos 16 size 8",
        "selftest: usbhid addr 4 usage 0x10038 kind 0 pos 24 size 8",
        "selftest: usbhid addr 5 descriptor 74 bytes input report 6 bytes",
        "selftest: usbhid addr 5 usage 0x10030 kind 0 pos 8 size 16",
        "selftest: usbhid addr 5 usage 0x10031 kind 0 pos 24 size 16",
        "selftest: usbhid addr 5 usage 0x10038 kind 0 pos 40 size 8",
        "selftest: done",
    ])
    tree = tree_lines(r.output)
    shape = [(d, p, c, n) for d, p, a, c, v, pr, n, name, drv in tree]
    check(shape == [("0", "0", "9", "2"), ("1", "1", "0", "0"), ("1", "2", "9", "8"),
                    ("2", "1", "0", "0"), ("2", "3", "0", "0")], r,
          "the tree as listed: %r" % (tree,))
    names = [t[7] for t in tree]
    check(names[0] == "UHCI root hub" and "Keyboard" in names[1] and "Mouse" in names[3]
          and "Tablet" in names[4], r, "the product texts: %r" % names)
    check(tree[0][8] == "uhub0" and tree[2][8] == "uhub1", r, "the hubs' drivers")
    # No keyboard, mouse or tablet driver here: each is reported, not lost.
    check(len(re.findall(r"^uhub\d: vendor 0x0627 product 0x0001 \(addr \d\) has no driver$",
                         r.output, re.M)) == 3, r, "the unclaimed devices' reports")


def test_usb_controllers(m):
    for model, name in [("piix4-usb-uhci", "Intel 82371AB/EB (PIIX4) USB controller"),
                        ("ich9-usb-uhci1", "UHCI (generic) USB controller"),
                        ("ich9-usb-uhci6", "UHCI (generic) USB controller")]:
        r = m.boot(marker=r"^uhub0: vendor 0x0627 product 0x0001 \(addr 2\) has no driver$",
                   timeout=60, extra=["-device", model + ",id=u", "-device", "usb-kbd,bus=u.0"])
        check(r.reason == "marker", r, "%s: the keyboard was not enumerated" % model)
        check(re.search(r"^uhci0: <%s> port " % re.escape(name), r.output, re.M), r,
              "%s did not attach" % model)
        lines_in_order(r, ["usb0: USB revision 1.0",
                           "uhub0: 2 ports with 2 removable, self powered",
                           "uhub0: vendor 0x0627 product 0x0001 (addr 2) has no driver"])


def test_usb_hotplug(m):
    g = Guest(m, "selftest=usbdevs usbdevs.args=/usb0,2,3,2", [],
              extra=["-device", "piix3-usb-uhci,id=uhci", "-device", "usb-kbd,bus=uhci.0,port=1"],
              modules=[program(m) + " type=exec_image"])
    try:
        g.wait_line("uusbdevs: ready 2 seen 2", 120)
        reply = g.qmp_cmd("device_add", driver="usb-mouse", id="m1", bus="uhci.0", port="2")
        if "error" in reply:
            raise Failure("device_add: %r" % reply)
        g.wait_line("uusbdevs: ready 3 seen 3", 120)
        reply = g.qmp_cmd("device_del", id="m1")
        if "error" in reply:
            raise Failure("device_del: %r" % reply)
        g.wait_line("uusbdevs: ready 2 seen 2", 120)
        status = g.program_status("usbdevs", 120)
        if status != "0":
            raise Failure("the program ended with %r\n%s" % (status, g.report()))
        text = g.text()
        tree = tree_lines(text)
        mice = [t for t in tree if "Mouse" in t[7]]
        if len(mice) != 1 or mice[0][:3] != ("1", "2", "3"):
            raise Failure("the plugged mouse as listed: %r\n%s" % (mice, g.report()))
        if not re.search(r"^uhub0: vendor 0x0627 product 0x0001 \(addr 3\) has no driver$",
                         text, re.M):
            raise Failure("the plugged mouse was not reported\n%s" % g.report())
        # The pulled mouse's attach and detach events (it had no driver
        # whose events its detach would drop).
        want = "uusbdevs: events ctrlr-attach 1 dev-attach 3 dev-detach 1 drv-attach 1 drv-detach 0"
        if want not in text.splitlines():
            raise Failure("the events queued: want %r\n%s" % (want, g.report()))
    finally:
        g.stop()


def test_usb_standin_modem(m):
    r = m.boot(append="selftest=ucom debug.usb_standin=1",
               modules=[program(m, "uucom") + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=120)
    check(r.reason == "marker", r, "the self-test did not end")
    lines_in_order(r, [
        "usb0: USB revision 1.1",
        "uhub0: 4 ports with 4 removable, self powered",
        # Root port 1: the modem, its data interface claimed, multiplexed.
        "ucom0: vendor 0x1234 product 0x0003, rev 1.10/1.00, addr 2, iclass 2/2",
        "ucom0: data interface 1, has CM over data, has break",
        "usb_standin: modem comm feature 1 data 0x2",
        "ucom0: status change notification available",
        # Root port 2: 15 ports, two bytes of removable bits; behind it a
        # modem without line coding (no driver takes it), an interface
        # descriptor of length 0 and an endpoint of packet size 0.
        "uhub1: 15 ports with 15 removable, self powered",
        "uhub1: vendor 0x1234 product 0x0003 (addr 4) has no driver",
        "uhub1: device problem (INVAL), disabling port 3",
        "uhub1: device problem (INVAL), disabling port 15",
        # Root port 3: a hub of no ports; port 4: packet size 0.
        "uhub2: 0 ports with 0 removable, bus powered",
        "uhub2: no ports, hub ignored",
        "uhub0: vendor 0x0409 product 0x0015 (addr 5) has no driver",
        "uhub0: device problem (INVAL), disabling port 4",
        # The program's open raises DTR, then RTS.
        "usb_standin: modem control lines dtr 1 rts 0",
        "usb_standin: modem control lines dtr 1 rts 1",
        "uucom: modes read ok",
        "usb_standin: modem line coding 115200 stop 0 parity 0 bits 8",
        "uucom: raw mode at 115200 ok",
        "uucom: same modes again ok",
        "usb_standin: modem control lines dtr 1 rts 0",
        "uucom: RTS dropped ok",
        "usb_standin: modem control lines dtr 1 rts 1",
        "uucom: RTS raised ok",
        "uucom: DTR and RTS up, no carrier ok",
        'usb_standin: modem command "AT"',
        "uucom: AT answered OK ok",
        'usb_standin: modem command "AT+N4"',
        "uucom: AT+N4 answered OK ok",
        "uucom: still no carrier ok",
        'usb_standin: modem command "ATD5551234"',
        "uucom: ATD answered CONNECT ok",
        "uucom: carrier and DSR up ok",
        "uucom: carrier watched ok",
        'usb_standin: modem command "ATH"',
        "uucom: carrier drop ends reads ok",
        "uucom: carrier down ok",
        # Pulled while open: detached, its node gone, the descriptor ends.
        "uucom: reopened ok",
        'usb_standin: modem command "AT+PULL"',
        "ucom0: at uhub0 port 1 (addr 2) disconnected",
        "uucom: pulled port's node gone ok",
        "uucom: pulled port ends reads ok",
        "uucom: pulled port closed ok",
        "uucom: 0 failed",
        "selftest: done",
    ])
    # The same modes twice: one line coding; nothing left half attached.
    check(r.output.count("usb_standin: modem line coding") == 1, r, "line codings sent")
    check("ucom0: Invalid notification length! (4)" in r.output.splitlines(), r,
          "the serial state of 4 bytes was not reported")
    check("panic" not in r.output, r, "a panic")


def test_usb_serial_and_storage(m):
    """QEMU's serial converter and flash drive: the converter, which has no
    driver here yet, is enumerated, configured and reported; the drive, on
    the second port, attaches as mass storage and becomes the disk da0. The
    converter is plugged only once its character device is open, which a
    file is."""
    stick = os.path.join(m.tmp, "stick.img")
    with open(stick, "wb") as f:
        f.truncate(1 << 20)
    r = m.boot(marker=r"^da0: 1MB \(2048 512 byte sectors: 64H 32S/T 1C\)$", timeout=180,
               extra=["-device", "piix3-usb-uhci,id=u", "-chardev",
                      "file,id=ser,path=" + os.path.join(m.tmp, "serial.out"),
                      "-device", "usb-serial,bus=u.0,port=1,chardev=ser",
                      "-drive", "if=none,id=stick,format=raw,file=" + stick,
                      "-device", "usb-storage,bus=u.0,port=2,drive=stick"])
    check(r.reason == "marker", r, "the flash drive did not become da0")
    check(re.search(r"^umass0: QEMU QEMU USB HARDDRIVE, rev 2.00/0.00, addr \d$", r.output, re.M),
          r, "the flash drive did not attach as mass storage")
    check(re.search(r"^uhub0: vendor 0x0403 product 0x6001 \(addr \d\) has no driver$",
                    r.output, re.M), r, "the serial converter was not enumerated")


if __name__ == "__main__":
    main([test_usb_boot_tree, test_usb_controllers, test_usb_serial_and_storage,
          test_usb_hotplug, test_usb_standin_modem])
