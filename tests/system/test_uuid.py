#!/usr/bin/env python3
"""The UUID generator in the booted kernel: its text form, a random node
with the multicast bit, and uuidgen's refusals."""
import re
import sys
import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_uuid_generator(m):
    r = m.boot(append="selftest=uuid", marker=r"^selftest: (done|FAILED)$")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: uuidgen count 0 error 22",
        "selftest: uuidgen kernel store error 14",
        "selftest: uuid time advances",
        "selftest: done",
    ])
    text = next((l.split()[-1] for l in r.output.splitlines() if l.startswith("selftest: uuid ")
                 and "-" in l), "")
    check(re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-8[0-9a-f]{3}-[0-9a-f]{12}", text),
          r, "UUID text form wrong: %r" % text)
    check(int(text[24:26], 16) & 1 == 1, r, "node without the multicast bit")


if __name__ == "__main__":
    main([test_uuid_generator])
