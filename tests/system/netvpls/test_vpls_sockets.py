#!/usr/bin/env python3
"""VPLS sockets of family 50 from a user program: a privileged process
gets a raw one whose options read back, whose sends to nowhere fail with
ENETDOWN, and an unprivileged one gets none (EACCES)."""
from systest import main, check, user_program
import qemu_run


def test_vpls_sockets(m):
    r = m.boot(append="selftest=uprog",
               modules=[user_program(m, "uvpls") + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("uvpls: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) == 13 and not failed, r, "checks %d, failed: %r" % (len(checks), failed))
    check("uvpls: 0 failed" in lines, r, "the program's summary")
    check("panic" not in r.output, r, "unexpected panic")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_vpls_sockets])
