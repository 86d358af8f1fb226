#!/usr/bin/env python3
"""TNP sockets of family 38 from a user program: RDP records (one of them
fragmented and reassembled, more of them than the window) and UDP-over-TNP
datagrams between sockets of the guest over its loopback path."""
from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "utnp")


def test_tnp_sockets(m):
    r = m.boot(append="selftest=tnp,uprog", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines = r.output.splitlines()
    check("selftest: tnp interface tnptest0 address 4 error 0" in lines, r,
          "the test interface came up")
    checks = [l for l in lines if l.startswith("utnp: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) >= 20 and not failed, r, "failed checks: %r" % failed)
    check("utnp: 0 failed" in lines, r, "the program's summary")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_tnp_sockets])
