#!/usr/bin/env python3
"""A multilink dialer made through the routing socket by a user program:
the port-type-51 device dl1 is a link-services device whose bundle unit
dl1.0 carries its multilink area (the unit's information names its bundle
id); a SONET port's PPP unit whose member family names dl1.0 holds link
index 0 in it, joins the bundle when reported up as the PPP daemon reports
it, and when reported down it leaves: the bundle is left without members and the kernel resets the dialer's multilink state (its dialer
trace says so, after the member left and not before)."""
from systest import main, check, uprog_boot, lines_in_order

STEPS = [
    "umldialer: routing socket open ok",
    "umldialer: dialer traces on ok",
    "umldialer: multilink dialer dl1 added ok",
    "umldialer: bundle unit dl1.0 added ok",
    "umldialer: dl1.0 is a bundle with its bundle id ok",
    "umldialer: port added ok",
    "umldialer: port's PPP unit added ok",
    "umldialer: member family naming dl1.0 added ok",
    "umldialer: member holds link index 0 in dl1.0 ok",
    "umldialer: member reported up joined dl1.0 ok",
    "umldialer: member reported down left dl1.0 ok",
    "umldialer: member family deleted ok",
    "umldialer: member holds no link index ok",
    "umldialer: PPP unit deleted ok",
    "umldialer: port deleted ok",
    "umldialer: bundle unit deleted ok",
    "umldialer: multilink dialer deleted ok",
    "umldialer: 0 failed",
]

RESET = "remove dialer dl1 from monitor list"


def test_ml_dialer_bundle(m):
    r = uprog_boot(m, "umldialer", timeout=180)
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, STEPS, after_logs=True)
    lines = r.output.splitlines()
    leaving = next((i for i, l in enumerate(lines) if l.endswith("umldialer: member leaving")), None)
    left = next((i for i, l in enumerate(lines) if l.endswith("umldialer: member left")), None)
    check(leaving is not None and left is not None, r, "the member's leave was announced")
    resets = [i for i, l in enumerate(lines) if RESET in l]
    check(resets and all(leaving < i < left for i in resets), r,
          "the dialer state was reset as the last member left, and only then")


if __name__ == "__main__":
    main([test_ml_dialer_bundle])
