#!/usr/bin/env python3
"""Raw interface sockets of family 41 from a user program, over a test
interface whose device hands every packet it sends back up as received:
refused sends, delivery to every socket of the protocol with the receiving
interface as a control message, and none to sockets of other protocols."""
from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "urawif")


def test_rawif_sockets(m):
    r = m.boot(append="selftest=rawif,uprog", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=180)
    lines = r.output.splitlines()
    check("selftest: rawif interface rawiftest0.0 index 900 error 0 0" in lines, r,
          "the test interface came up")
    checks = [l for l in lines if l.startswith("urawif: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) == 11 and not failed, r, "checks %d, failed: %r" % (len(checks), failed))
    check("urawif: 0 failed" in lines, r, "the program's summary")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_rawif_sockets])
