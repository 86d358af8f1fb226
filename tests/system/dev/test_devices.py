#!/usr/bin/env python3
"""The device tree in the booted kernel: the nexus, legacy and CPU buses
attach under the root bus with their boot messages, their sysctl nodes
answer, the event channel holds one line per attach and no-match, and raw
I/O reaches a character device through physio."""
from systest import main, check, lines_in_order, selftest_boot
import qemu_run


def test_boot_messages(m):
    r = m.boot(append="-v", marker=r"^Device configuration finished\.\n", timeout=60)
    check(r.reason == "marker", r, "device configuration did not finish")
    lines = r.output.splitlines()
    lines_in_order(r, ["Physical memory chunk(s):", "cpu0 on motherboard",
                       "isa0: <ISA bus> on motherboard",
                       # No Plug and Play card answers on any read port.
                       ] + ["pnp_identify: Trying Read_Port at %x" % (0x203 + 0x40 * i)
                            for i in range(8)] + [
                       "PNP Identify complete",
                       # ISA children come last, after the rest of the tree.
                       "isa_probe_children: disabling PnP devices",
                       "isa_probe_children: probing non-PnP devices",
                       "isa_probe_children: probing PnP devices",
                       "Device configuration finished."])
    # The nexus and the legacy bus attach quietly.
    check(not any(l.startswith(("nexus0", "legacy0")) for l in lines), r,
          "a quiet bus printed a banner")
    check(sum("Trying Read_Port" in l for l in lines) == 8, r, "not each read port tried once")
    r = m.boot(marker=r"^isa0: <ISA bus> on motherboard\n", timeout=60)
    check(r.reason == "marker", r, "no isa0 banner without verbose boot")
    lines_in_order(r, ["cpu0 on motherboard", "isa0: <ISA bus> on motherboard"])


def test_tree_sysctl_and_events(m):
    selftest_boot(m, "selftest=devices", lines=[
        "selftest: devices root0 state 2",
        "selftest: devices   nexus0 state 2 quiet",
        "selftest: devices     legacy0 state 2 quiet",
        "selftest: devices       cpu0 state 2",
        "selftest: devices       eisa0 state 0",
        "selftest: devices       isa0 state 2",
        'selftest: devices dev.cpu.0.%parent error 0 "legacy0"',
        'selftest: devices dev.legacy.0.%desc error 0 "legacy system"',
        'selftest: devices dev.legacy.0.%driver error 0 "legacy"',
        'selftest: devices dev.cpu.%parent error 0 ""',
        "selftest: devices hw.bus.info error 0 version 1 current yes",
        "selftest: devices node devctl mode 600 second open 16",
        # Children finish attaching before their bus does.
        "selftest: devices event +cpu0  at   on legacy0",
        "selftest: devices event ? at   on legacy0",
        "selftest: devices event +isa0  at   on legacy0",
        "selftest: devices event +legacy0  at   on nexus0",
        "selftest: devices event +nexus0  at   on root0",
        "selftest: devices end of events 35",
    ])


def test_events_disabled_by_tunable(m):
    r = m.boot(append="hw.bus.devctl_disable=1 selftest=devices",
               marker=r"^selftest: (done|FAILED)$")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    # The queue is read all the same, and is empty.
    lines_in_order(r, ["selftest: devices       cpu0 state 2",
                       "selftest: devices end of events 35"])
    check("selftest: devices event" not in r.output, r, "events queued while disabled")


def test_physio(m):
    selftest_boot(m, "selftest=physio", lines=[
        # 100000 bytes in pieces of the device's 16 KiB limit.
        "selftest: physio write error 0 resid 0 pieces 7",
        "selftest: physio read error 0 resid 0 pieces 7 match yes",
        "selftest: physio end of device error 0 resid 3000",
        "selftest: physio bad user buffer error 14 resid 4000 pieces 0",
    ])


if __name__ == "__main__":
    main([test_boot_messages, test_tree_sysctl_and_events, test_events_disabled_by_tunable,
          test_physio])
