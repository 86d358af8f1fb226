#!/usr/bin/env python3
"""Bundle statistics from a user program: through the routing socket it
makes the redundant device rlsq0 with two lsq devices as its children
and bundle unit 1 on each, then reads the statistics of an lsq device and
its bundle and of the redundant device and its bundle: the devices answer
their global error counters and counter blocks, current and cleared, the
bundles their bundle images and error blocks, current and cleared, and
their encapsulation record; after a clear the cleared image equals the
current one. An MFR bundle device answers its own counters and the sum
of its units' bundle images and error blocks. Then everything is
deleted again."""
from systest import main, check, uprog_boot, lines_in_order

STEPS = [
    "ulsstat: routing socket open ok",
    "ulsstat: redundant device rlsq0 added ok",
    "ulsstat: lsq device added ok",
    "ulsstat: lsq PIC reports itself up ok",
    "ulsstat: lsq device added ok",
    "ulsstat: lsq PIC reports itself up ok",
    "ulsstat: redundant bundle rlsq0.1 added ok",
    "ulsstat: child bundle added ok",
    "ulsstat: child bundle added ok",
    "ulsstat: primary child joined ok",
    "ulsstat: secondary child joined ok",
] + [
    line for _ in range(2) for line in (
        "ulsstat: device statistics read ok",
        "ulsstat: bundle statistics read ok",
        "ulsstat: bundle encapsulation record read ok",
        "ulsstat: bundle statistics cleared ok",
        "ulsstat: cleared image equals the current one ok",
    )
] + [
    "ulsstat: MFR bundle device added ok",
    "ulsstat: MFR bundle device statistics read ok",
    "ulsstat: MFR bundle device deleted ok",
    "ulsstat: child left ok",
    "ulsstat: child bundle deleted ok",
    "ulsstat: child left ok",
    "ulsstat: child bundle deleted ok",
    "ulsstat: redundant bundle deleted ok",
    "ulsstat: redundant device deleted ok",
    "ulsstat: lsq device deleted ok",
    "ulsstat: lsq device deleted ok",
    "ulsstat: 0 failed",
]


def test_bundle_statistics_through_the_routing_socket(m):
    r = uprog_boot(m, "ulsstat", timeout=300)
    lines_in_order(r, STEPS, after_logs=True)
    check("panic" not in r.output, r, "the kernel panicked")


if __name__ == "__main__":
    main([test_bundle_statistics_through_the_routing_socket])
