#!/usr/bin/env python3
"""The failover, multichassis and cluster nodes from user mode: process 1
sets the failover and multichassis states and reads them back, reads the
cluster record, is refused updates of the wrong size and writes to the
read-only nodes, updates the cluster state and sees it in the record and
the status; a child that gave up the super-user may read but not write."""
from systest import main, lines_in_order, init_boot, program_root


def sysstate_root(m):
    return program_root(m, "usysstate")


def test_sysstate_nodes(m):
    r = init_boot(m, "usysstate", [sysstate_root(m)], timeout=240)
    alone = "0 0 0 0 1 0 0 0 0 0 0 0"
    updated = "0 0 2 2 1 0 5 6 3 0 0 0"
    lines_in_order(r, [
        "usysstate: start",
        "usysstate: failover 0 multichassis 0",
        "usysstate: set 3 and 1: errors 0 0; now 3 1",
        "usysstate: short write 22 short read 12; still 3 1",
        "usysstate: record: error 0 len 12 bytes " + alone,
        "usysstate: write to the record 1, 4-byte read 12",
        "usysstate: updates of 11 and 13 bytes: 22 22",
        "usysstate: unchanged: error 0 len 12 bytes " + alone,
        "usysstate: update of 12 bytes: 0",
        "usysstate: updated: error 0 len 12 bytes " + updated,
        "usysstate: status 10202",
        "usysstate: write to the status 1",
        "usysstate: user: failover write 1 update 1; reads failover 0",
        "usysstate: after user: error 0 len 12 bytes " + updated,
        "usysstate: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_sysstate_nodes])
