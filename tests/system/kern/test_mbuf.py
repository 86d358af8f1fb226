#!/usr/bin/env python3
"""Packet buffers in the booted kernel: zones sized at start-up, a chain
built, shared, pulled up, tagged and given back, domains finalised."""
from systest import main, check, selftest_boot


def test_mbuf_chain_in_the_kernel(m):
    r = selftest_boot(m, "selftest=mbuf", lines=[
        "selftest: mbuf max_linkhdr 16",
        "selftest: mbuf domains finalised",
        "selftest: mbuf chain ok",
        "selftest: mbuf returned ok",
        "selftest: done",
    ])
    line = next((l for l in r.output.splitlines() if l.startswith("selftest: mbuf nmbclusters ")), "")
    check(line != "" and int(line.split()[-1]) > 0, r, "no cluster limit")


if __name__ == "__main__":
    main([test_mbuf_chain_in_the_kernel])
