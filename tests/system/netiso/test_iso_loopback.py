#!/usr/bin/env python3
"""ISO on the loopback. Our kernel runs uifaddr, which makes the ISO family
on lo0 unit 0 with the router's NET through the routing socket, as on any
port; a raw CLNP socket of uifaddr then sends an echo request to that NSAP,
which the kernel answers from the loopback: the echo reply comes back to
the socket from the same NSAP. An NSAP no address names draws no answer."""

from systest import main  # noqa: E402
import netbench  # noqa: E402

NET = "490001111111111111"
OURS = NET + "00"
NOBODY = "49000922222222222200"
ECHO_REP = 31
READY = r"^uifaddr: ready 1$"


def echo(r, nsap):
    """uifaddr's echo request to nsap on its raw socket: the match of what
    the socket received (or of its timeout)."""
    r.send("clnp %s 0\n" % nsap)
    m = r.expect(r"^uifaddr: clnp sent error (\d+)\r?\n", 60)
    if m.group(1) != "0":
        return m
    return r.expect(r"^uifaddr: clnp (got type (\d+) from ([0-9a-f]+) unit (\d+) bytes (\d+)|"
                    r"timeout)\r?\n", 60)


def test_echo_to_the_loopback_nsap(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=0, ready=READY,
                   append="uifaddr.0=lo0,0,iso:%s" % NET)
        b.start()
        b.ready()
        got = echo(r, OURS)
        b.check(got.group(0).startswith("uifaddr: clnp got") and
                got.group(2) == str(ECHO_REP) and got.group(3) == OURS,
                "the echo reply from lo0's NSAP: %r" % got.group(0))
        print("lo0: %s" % got.group(0))
        got = echo(r, NOBODY)
        print("elsewhere: %s" % got.group(0))
        b.check("got type %d" % ECHO_REP not in got.group(0),
                "an echo reply from an NSAP nobody has: %r" % got.group(0))


if __name__ == "__main__":
    main([test_echo_to_the_loopback_nsap])
