#!/usr/bin/env python3
"""The routing socket from user programs: a route table and a next hop
added, and routes in that table through that next hop added in IDR and
TLV form, read back, changed and deleted; a listening socket hears the reports; two
ifstate-mode sockets in turn replay the route table, next hops and routes
in dependency order, end with the end-of-replay marker and replay the same
sequence; a listener's filter program takes only the route it names; the interface types replay every device before what it
carries; an unprivileged process may read but not change; route
statistics and the net.routetable dumps of routes and tables; an application
policy set on a file through the file-association device, read back and
cleared, with the device's refusals; name-table entries added, read,
reported and deleted, their indexes held until an ifstate reader passed
the delete."""
from systest import main, check, lines_in_order, user_program
import qemu_run


def program(m):
    return user_program(m, "rtsocktest")


def test_rtsock_user(m):
    r = m.boot(append="selftest=rtsock", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=280)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "rtsocktest: open ok",
        "rtsocktest: filter with an unknown field refused ok",
        "rtsocktest: filter installed ok",
        "rtsocktest: default route ok",
        "rtsocktest: route table add ok",
        "rtsocktest: new table's default route reported ok",
        "rtsocktest: next hop add ok",
        "rtsocktest: listener reports ok",
        "rtsocktest: filtered listener reports ok",
        "rtsocktest: added 1000",
        "rtsocktest: adds ok",
        "rtsocktest: prefix longer than the family's ok",
        "rtsocktest: read back 1000",
        "rtsocktest: read back ok",
        "rtsocktest: route statistics ok",
        "rtsocktest: statistics of a missing route ok",
        "rtsocktest: dump routes 1000 tables 0",
        "rtsocktest: route dump ok",
        "rtsocktest: table dump ok",
        "rtsocktest: short dump name ok",
        "rtsocktest: replay order and marker ok",
        "rtsocktest: replay repeats ok",
        "rtsocktest: interface replay ok",
        "rtsocktest: interface dump with circuits ok",
        "rtsocktest: unprivileged status 0",
        "rtsocktest: unprivileged ok",
        "rtsocktest: listener hears a change ok",
        "rtsocktest: changed 1000 read 1000",
        "rtsocktest: changes ok",
        "rtsocktest: deletes ok",
        "rtsocktest: gone after delete ok",
        "rtsocktest: batch of adds ok",
        "rtsocktest: batch of gets answered in order ok",
        "rtsocktest: batch stops at its refused delete ok",
        "rtsocktest: batch of the remaining deletes ok",
        "rtsocktest: replay after deletes ok",
        "rtsocktest: next hop and table deleted ok",
        "rtsocktest: name table add ok",
        "rtsocktest: name table listener add ok",
        "rtsocktest: name table duplicate refused ok",
        "rtsocktest: name table 5 refused ok",
        "rtsocktest: name table get ok",
        "rtsocktest: name table get-next past the last ok",
        "rtsocktest: name table ifstate replay ok",
        "rtsocktest: name table delete ok",
        "rtsocktest: name table index held ok",
        "rtsocktest: name table index given back ok",
        "rtsocktest: name table cleanup ok",
        "rtsocktest: fileassoc open ok",
        "rtsocktest: fileassoc unknown command refused ok",
        "rtsocktest: fileassoc debug level ok",
        "rtsocktest: fileassoc table ok",
        "rtsocktest: fileassoc unknown hook refused ok",
        "rtsocktest: fileassoc bad policy refused ok",
        "rtsocktest: fileassoc policy set ok",
        "rtsocktest: fileassoc policy read back ok",
        "rtsocktest: fileassoc policy cleared ok",
        "rtsocktest: passed",
        "selftest: rtsock status 0 ok",
    ])
    check("FAILED" not in r.output, r, "a step failed")


if __name__ == "__main__":
    main([test_rtsock_user])
