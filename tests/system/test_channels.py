#!/usr/bin/env python3
"""A channelised OC-12 port from a user program through the routing
socket: the root controller coc12-0/1/0 with a channelised T3, a
clear-channel T3 and a T1 below them, each channel added under the index
of its controller; a channel naming no controller is refused, a
controller is refused deletion while channels remain below it, and the
tree goes leaf first. A channelised T3 root's 256 channels run out with
ENOSPC and a released channel is taken again."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, uprog_boot


def test_channelised_oc12_through_the_routing_socket(m):
    r = uprog_boot(m, "uchan", [
        "uchan: open ok",
        "uchan: coc12-0/1/0 added ok",
        "uchan: coc12-0/1/0 has an index ok",
        "uchan: a channel of no controller refused ok",
        "uchan: ct3-0/1/0:1 added below the root ok",
        "uchan: t3-0/1/0:2 added below the root ok",
        "uchan: ct3-0/1/0:1 has an index ok",
        "uchan: t1-0/1/0:1:1 added below the T3 ok",
        "uchan: the root refused while it has channels ok",
        "uchan: the T3 refused while it has a T1 ok",
        "uchan: t3-0/1/0:2 deleted ok",
        "uchan: t1-0/1/0:1:1 deleted ok",
        "uchan: ct3-0/1/0:1 deleted ok",
        "uchan: coc12-0/1/0 deleted ok",
        "uchan: coc12-0/1/0 is gone ok",
        "uchan: ct3-0/1/1 added ok",
        "uchan: 256 T1 channels taken ok",
        "uchan: the next refused ok",
        "uchan: a T1 channel released ok",
        "uchan: its channel taken again ok",
        "uchan: the T1 channels deleted ok",
        "uchan: ct3-0/1/1 deleted ok",
        "uchan: 0 failed",
        "selftest: uprog status 0",
    ], timeout=240)
    check("FAILED" not in r.output, r, "a step failed")
    check("panic" not in r.output, r, "panic")


if __name__ == "__main__":
    main([test_channelised_oc12_through_the_routing_socket])
