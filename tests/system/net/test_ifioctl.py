#!/usr/bin/env python3
"""Interface ioctls from a user program, with two e1000 ports: the
interface list names em0 and em1 and never ".local.", the flags of
".local." are up, running, loopback, simplex and multicast, setting flags
is refused and changes nothing, an ordinary user gets EPERM for it but
may read, and bad lengths, names and commands are refused."""
from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "uifioctl")


def test_interface_ioctls_from_user_mode(m):
    r = m.boot(append="selftest=ifioctl", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=180,
               extra=["-device", "e1000", "-device", "e1000"])
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("uifioctl: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) >= 20 and not failed, r, "failed checks: %r" % failed)
    check("uifioctl: 0 failed" in lines, r, "the program's summary")
    listed = [l.split()[2] for l in lines if l.startswith("uifioctl: if ")]
    check("em0" in listed and "em1" in listed, r, "em0 and em1 not in %r" % listed)
    check(".local." not in listed, r, "the local device listed")
    check("uifioctl: flags .local. 0 0x8849" in lines, r, "flags of .local.")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_interface_ioctls_from_user_mode])
