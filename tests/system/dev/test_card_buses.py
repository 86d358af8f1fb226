#!/usr/bin/env python3
"""The card buses on a PC without them: the CardBus bridge, CardBus and
PC Card drivers are in the kernel, no PCI device is a CardBus bridge, so
none of them attaches and none complains; the ISA Plug and Play search
tries every read port, finds no card and finishes; a user program finds
the drivers' modules but no device of them in the device tree."""
from systest import main, check, lines_in_order, init_boot
from vfs.test_fifo import root_with_program


def test_no_bridge_no_cards(m):
    r = init_boot(m, "ucardbus", [root_with_program(m, "ucardbus")], append="-v",
                  timeout=240)
    lines = r.output.splitlines()
    lines_in_order(r, [
        "pnp_identify: Trying Read_Port at 203",
        "PNP Identify complete",
        "isa_probe_children: probing PnP devices",
        "Device configuration finished.",
        "ucardbus: start",
        "ucardbus: hw.cbb.start_memory f8000000",
        "ucardbus: module cbb_pci found",
        "ucardbus: module cardbus_cbb found",
        "ucardbus: module pccard_cbb found",
        "ucardbus: module sio_pccard found",
        'ucardbus: dev.cbb.0.%desc error 2 ""',
        'ucardbus: dev.cardbus.0.%desc error 2 ""',
        'ucardbus: dev.pccard.0.%desc error 2 ""',
        'ucardbus: dev.pci.0.%desc error 0 "PCI bus"',
        "ucardbus: done, 0 failed",
    ])
    # No bridge attached, so no bridge, bus or card spoke.
    for prefix in ("cbb", "cardbus", "pccard"):
        check(not any(l.startswith(prefix) and l[len(prefix):len(prefix) + 1].isdigit()
                      for l in lines), r, "a %s device printed" % prefix)
    for text in ("Could not map register memory", "cannot add", "cannot attach",
                 "Unable to map IRQ", "PNP: ", "panic"):
        check(text not in r.output, r, "unexpected %r" % text)


if __name__ == "__main__":
    main([test_no_bridge_no_cards])
