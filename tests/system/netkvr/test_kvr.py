#!/usr/bin/env python3
"""Session replication from user mode on one engine: the net.kvr settings
refuse values out of range, a routing socket selects the replication events
in "all" mode, type-80 requests are refused with their errors (a code past
the table, an operation no action takes, a registration while the
transport is down, a split naming no master or with the transport down,
which leaves no descriptor behind), an unprivileged process may hear
only its own process's events and send no request, and replication is
switched on and off again without stopping the system."""
from systest import main, check, lines_in_order, program_root


def kvr_root(m):
    return program_root(m, "ukvr")


def test_kvr_requests(m):
    r = m.boot(append="init_path=/sbin/ukvr", modules=[kvr_root(m)],
               marker=r"^ukvr: done, \d+ failed$", timeout=240)
    failed = [l for l in r.output.splitlines() if l.startswith("ukvr: ") and l.endswith("FAILED")]
    check(not failed, r, "failed checks: %s" % failed)
    lines_in_order(r, [
        "ukvr: start",
        "ukvr: code 10 22",
        "ukvr: get-next 45",
        "ukvr: register without transport 45",
        "ukvr: half duplex without a handle 22",
        "ukvr: split without the master's handle 22",
        "ukvr: split without transport 45",
        "ukvr: register with add 22",
        "ukvr: handle of unregistered 2",
        "ukvr: user: all 1 own 0 request 1",
        "ukvr: done, 0 failed",
    ])
    check("panic" not in r.output, r, "unexpected panic")


if __name__ == "__main__":
    main([test_kvr_requests])
