#!/usr/bin/env python3
"""Netisr in the booted kernel: queued packets reach a registered handler in
order on the software-interrupt thread "net", and a rate-limited queue that
overruns its quota is finished by the net daemon's process."""
from systest import main, check, lines_in_order, selftest_boot


def test_netisr_delivery(m, append="selftest=netisr"):
    r = selftest_boot(m, append)
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, [
        "selftest: netisr daemon prio 2",
        "selftest: netisr packets returned ok",
        "selftest: done",
    ])
    lines = r.output.splitlines()
    swi = [l for l in lines if l.startswith("selftest: netisr swi delivered ")]
    check(len(swi) == 1 and swi[0].startswith("selftest: netisr swi delivered 3 in order on "),
          r, "the software interrupt did not deliver three packets in order")
    check(swi[0].rsplit(" ", 1)[1].endswith("net"), r,
          "packets were not handled on the net software-interrupt thread")
    daemon = [l for l in lines if l.startswith("selftest: netisr daemon delivered ")]
    check(len(daemon) == 1, r, "no daemon delivery line")
    words = daemon[0].split()
    # "... delivered 12 in order, netdaemon N": N packets ran in the daemon
    check(words[4:8] == ["12", "in", "order,", "netdaemon"] and int(words[8]) > 0, r,
          "the net daemon did not finish the rate-limited queue")


def test_netisr_delivery_direct(m):
    """With direct dispatch on, queued packets still have their thread and
    the daemon (ARP and the link protocols are queued, never direct)."""
    test_netisr_delivery(m, "selftest=netisr net.isr.direct=1")


if __name__ == "__main__":
    main([test_netisr_delivery, test_netisr_delivery_direct])
