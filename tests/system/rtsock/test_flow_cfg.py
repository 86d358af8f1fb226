#!/usr/bin/env python3
"""Flow collector and aggregator configuration from a user program, as
their daemons keep it: a parameter set refused twice and read back, the
commit marker only of set 2, a file-format table read back whole, an
aggregator histogram, instances given ascending ids by the kernel, a
filter, a card configuration refused under a taken id; a listener of both
configuration kinds hears every add and delete under its own message
type."""
from systest import main, check, user_program
import qemu_run


def test_flow_configuration(m):
    r = m.boot(append="selftest=uprog",
               modules=[user_program(m, "uflowcfg") + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines = r.output.splitlines()
    steps = [l for l in lines if l.startswith("uflowcfg: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in steps if l.endswith(" FAILED")]
    check(len(steps) == 26 and not failed, r, "failed steps: %r (of %d)" % (failed, len(steps)))
    check("uflowcfg: passed" in lines, r, "the program's summary")
    check("panic" not in r.output, r, "unexpected panic")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_flow_configuration])
