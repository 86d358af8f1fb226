#!/usr/bin/env python3
"""Dial on demand from a user program: a dialer unit dl0.0 with an idle
time-out of 10 s and an IPv4 family whose dial-on-demand filter marks
every packet interesting; a UDP packet to 10.9.0.2, routed over the
unit, asks for a call (the unit's information says so), the idle timer
ends it without further traffic, and a second packet asks again. The
kernel's dialer traces show the unit watched and timed out."""
import re
from systest import main, check, uprog_boot, lines_in_order

STEPS = [
    "udialcall: routing socket open ok",
    "udialcall: dialer traces on ok",
    "udialcall: dial-on-demand filter installed ok",
    "udialcall: dialer device dl0 added ok",
    "udialcall: dialer unit dl0.0 added ok",
    "udialcall: idle time-out of 10 s set ok",
    "udialcall: inet family with its dial-on-demand filter added ok",
    "udialcall: address 10.9.0.1/30 added ok",
    "udialcall: no call wanted before traffic ok",
    "udialcall: the packet asked for a call ok",
    "udialcall: the idle timer ended the call ok",
    "udialcall: the call lasted about the idle time-out ok",
    "udialcall: a second packet asked again ok",
    "udialcall: address deleted ok",
    "udialcall: family deleted ok",
    "udialcall: dialer unit deleted ok",
    "udialcall: dialer device deleted ok",
    "udialcall: filter deleted ok",
    "udialcall: 0 failed",
]


def test_dialer_call_by_traffic(m):
    r = uprog_boot(m, "udialcall", timeout=300)
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, STEPS, after_logs=True)
    out = r.output
    check(re.search(r"dialer dl0 added  to monitor list", out), r,
          "the packet put the unit on the monitor list")
    check(re.search(r"Idle time out 0 10", out), r, "the idle timer timed the unit out")
    check(re.search(r"intf dl0\.0 opcode 2", out), r, "the end of the call was announced")


if __name__ == "__main__":
    main([test_dialer_call_by_traffic])
