#!/usr/bin/env python3
"""The ifstate queue in the booted kernel: peer clients read records in
dependency order and in order of their last change, covered deletes are
suppressed, records are released once read, and net.ifstate_clients lists
the open clients."""
from systest import main, check, lines_in_order, selftest_boot


def test_ifstate_queue(m):
    r = selftest_boot(m, "selftest=ifstate")
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, [
        "selftest: ifstate open 0 0 0 ids 0 1 2",
        "selftest: ifstate pfe reads aT aE",
        "selftest: ifstate pfe reads aF cE",
        "selftest: ifstate re reads aT aF aE",
        "selftest: ifstate clients error 0",
        "client num 2 type 3 name pic0 del 0 resync 0 interests 0xc0000000000",
        "client num 1 type 1 name tnp-0x1 del 1 resync 0 interests 0xc0000000000",
        "client num 0 type 2 name tnp-0x10 del 0 resync 0 interests 0xc0000000000",
        "selftest: ifstate pfe reads dE dF dT",
        "selftest: ifstate re reads dT",
        "selftest: ifstate freed 3 queue empty of them",
        "selftest: ifstate closed reserved 0x0",
    ])


if __name__ == "__main__":
    main([test_ifstate_queue])
