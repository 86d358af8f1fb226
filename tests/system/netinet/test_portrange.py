#!/usr/bin/env python3
"""The ephemeral port ranges from user mode: process 1 reads every
setting of net.inet.ip.portrange with the multicast TTL and type of
service that new Internet sockets take, writes range bounds outside their
limits and reads them back clamped, and puts the defaults back. The
kernel armed the once-a-second port switch and the clone sweep at IPv4
start-up, and keeps running them while the program works."""
from systest import main, check, lines_in_order, init_boot, program_root


def portrange_root(m):
    return program_root(m, "uportrange")


def test_portrange_sysctls(m):
    r = init_boot(m, "uportrange", [portrange_root(m)], timeout=240)
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, [
        "uportrange: start",
        "uportrange: net.inet.ip.portrange.lowfirst 1023",
        "uportrange: net.inet.ip.portrange.lowlast 600",
        "uportrange: net.inet.ip.portrange.first 49160",
        "uportrange: net.inet.ip.portrange.last 65535",
        "uportrange: net.inet.ip.portrange.hifirst 49160",
        "uportrange: net.inet.ip.portrange.hilast 65535",
        "uportrange: net.inet.ip.portrange.reservedhigh 1023",
        "uportrange: net.inet.ip.portrange.reservedlow 0",
        "uportrange: net.inet.ip.portrange.randomized 1",
        "uportrange: net.inet.ip.portrange.randomcps 10",
        "uportrange: net.inet.ip.portrange.randomtime 45",
        "uportrange: net.inet.ip.mcast_ttl 1",
        "uportrange: net.inet.ip.tos 0",
        "uportrange: first after 80 1024",
        "uportrange: lowlast after 0 1",
        "uportrange: hilast after 70000 65535",
        "uportrange: restored 49160 600",
        "uportrange: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_portrange_sysctls])
