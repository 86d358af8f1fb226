#!/usr/bin/env python3
"""MFR bundle options from a user program: through the routing socket it
makes the bundle device ls-0/2/0:1, changes it with its options record
(option TLV 163), has records that run past their TLV, are too short for
their options or are of another type refused, and deletes the device."""
from systest import main, uprog_boot, Failure

STEPS = [
    "umfropts: routing socket open ok",
    "umfropts: bundle device added ok",
    "umfropts: options record taken ok",
    "umfropts: options record with a name taken ok",
    "umfropts: record longer than its TLV refused ok",
    "umfropts: options past the record refused ok",
    "umfropts: record of type 162 refused ok",
    "umfropts: bundle device deleted ok",
    "umfropts: 0 failed",
]


def test_mfr_options_through_the_routing_socket(m):
    r = uprog_boot(m, "umfropts", timeout=180)
    lines = r.output.splitlines()
    at = 0
    for want in STEPS:
        for i in range(at, len(lines)):
            if lines[i] == want or lines[i].endswith(want):
                at = i + 1
                break
        else:
            raise Failure("missing, or out of order: %r\n%s" % (want, r.report()))


if __name__ == "__main__":
    main([test_mfr_options_through_the_routing_socket])
