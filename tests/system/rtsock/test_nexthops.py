#!/usr/bin/env python3
"""Next-hop kinds from a user program through the routing socket: unicast,
list, indexed and indirect next hops added, read back by index (list and
indexed ones with their member records) and deleted, malformed ones refused (an indexed slot equal to the board's slot
count among them), a sample next hop over members whose device carries no
sampled traffic and a flood next hop without a bridging table refused, a
service next hop added, read back and deleted and one without members
refused, a composite next hop added from its option block, read back with
its TLVs and deleted, one without a function refused, a resolve route bound to the socket that installed it and gone,
with its next hop, when that socket closes; a route's reverse-path
interface list gives it an interface-list next hop that reads back with
its unit and goes with the route."""
from systest import main, check, uprog_boot


def test_nexthop_kinds(m):
    r = uprog_boot(m, "unhkinds", [
        "unhkinds: open ok",
        "unhkinds: unicast adds ok",
        "unhkinds: list add ok",
        "unhkinds: list with a cut member refused ok",
        "unhkinds: indexed add ok",
        "unhkinds: indexed slot equal to the count refused ok",
        "unhkinds: indirect add ok",
        "unhkinds: sample over local members refused ok",
        "unhkinds: flood without a bridging table refused ok",
        "unhkinds: service add ok",
        "unhkinds: service without members refused ok",
        "unhkinds: composite add ok",
        "unhkinds: composite read back with its TLVs ok",
        "unhkinds: composite without a function refused ok",
        "unhkinds: composite deleted ok",
        "unhkinds: read back by index ok",
        "unhkinds: members in replies ok",
        "unhkinds: deletes ok",
        "unhkinds: gone after delete ok",
        "unhkinds: second delete refused ok",
        "unhkinds: resolve route on a socket of another family refused ok",
        "unhkinds: resolve route bound to its socket ok",
        "unhkinds: resolve next hop read ok",
        "unhkinds: resolve route gone with its socket ok",
        "unhkinds: resolve next hop gone with its route ok",
        "unhkinds: route with a reverse-path interface list ok",
        "unhkinds: reverse-path next hop carries its units ok",
        "unhkinds: reverse-path next hop gone with its route ok",
        "unhkinds: 0 failed",
        "selftest: uprog status 0",
    ], timeout=180)
    check("FAILED" not in r.output, r, "a step failed")


if __name__ == "__main__":
    main([test_nexthop_kinds])
