#!/usr/bin/env python3
"""The UUID generator in the booted kernel: its text form, a random node
with the multicast bit, and uuidgen's refusals; the random generator
behind the node is keyed differently on every boot."""
import re
from systest import main, check, lines_in_order
import qemu_run


def boot_uuid(m):
    r = m.boot(append="selftest=uuid", marker=r"^selftest: (done|FAILED)$")
    text = next((l.split()[-1] for l in r.output.splitlines() if l.startswith("selftest: uuid ")
                 and "-" in l), "")
    return r, text


first_node = []


def test_uuid_generator(m):
    r, text = boot_uuid(m)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: uuidgen count 0 error 22",
        "selftest: uuidgen kernel store error 14",
        "selftest: uuid time advances",
        "selftest: done",
    ])
    check(re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-8[0-9a-f]{3}-[0-9a-f]{12}", text),
          r, "UUID text form wrong: %r" % text)
    check(int(text[24:26], 16) & 1 == 1, r, "node without the multicast bit")
    first_node.append(text[24:])


def test_two_boots_give_different_streams(m):
    # The node is 48 bits of the RC4 generator's output: keyed from the
    # time-stamp counter and the real-time clock, it differs per boot.
    r, text = boot_uuid(m)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check(first_node and len(text) == 36, r, "no node from the first boot")
    check(text[24:] != first_node[0], r,
          "two boots drew the same node %s: the generator is not seeded" % text[24:])


if __name__ == "__main__":
    main([test_uuid_generator, test_two_boots_give_different_streams])
