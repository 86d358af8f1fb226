#!/usr/bin/env python3
"""IPsec through the routing socket from a user program (uipsec): SAs
added, read, walked, replaced (a change is refused, so the program
deletes and adds) and deleted, their reports to a privileged
listener (with key blocks) and to another user's listener (without), the
records of an ifstate-mode reader and what a reader that connects at the
end is given (the one SA left, as last added); SA names bound to a UDP
socket with option 0x1021; SA counters; and PKCS requests answered in
the kernel's test mode as type-45 reports to the requesting socket
alone: the signature must be the test mode's 2048-bit value (bytes
0..255 least significant first, so 255 down to 0 as reported), a
request naming no card is refused once test mode is off."""

from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "uipsec")


def test_sa_and_pkcs(m):
    r = m.boot(append="selftest=uprog", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines = r.output.splitlines()
    steps = [l for l in lines if l.startswith("uipsec: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in steps if l.endswith(" FAILED")]
    check(len(steps) >= 28 and not failed, r, "failed steps: %r" % failed)
    for want in ("bind sa-two to a socket", "binding a name no SA has refused",
                 "drop the socket's bindings"):
        check("uipsec: %s ok" % want in lines, r, "socket SA bindings: %s" % want)
    # The SPI goes in in host order and is kept (and reported) in network
    # order; the kernel gives the IV's byte count in its length field.
    check("uipsec: get len 184 name sa-two spi 3200000 auth 24 iv 8 enc 20" in lines, r,
          "the get reply of sa-two")
    reports = [l for l in lines if l.startswith("uipsec: report ")]
    check([l.split()[3] for l in reports] == ["1", "1", "3", "1", "3"], r,
          "add, add, delete, add, delete: %r" % reports)
    for want in ("a change of sa-two refused", "a change of sa-one refused"):
        check("uipsec: %s ok" % want in lines, r, want)
    plain = [l for l in lines if l.startswith("uipsec: plain report ")]
    check(len(plain) == 1 and all(" auth 0 " in l and l.endswith(" enc 0") for l in plain), r,
          "the unprivileged listener's reports carry no keys: %r" % plain)
    resync = [l for l in lines if l.startswith("uipsec: resync ")]
    check(resync == ["uipsec: resync op 1 name sa-two spi 3200000 auth 24"], r,
          "the state a new reader is given: %r" % resync)

    sig = [l.split()[-1] for l in lines if l.startswith("uipsec: pkcs signature ")]
    check(len(sig) == 1, r, "no signature printed")
    check(bytes.fromhex(sig[0]) == bytes(range(255, -1, -1)), r,
          "the test mode's signature: %r" % sig)
    check("uipsec: pkcs answers on another socket 0" in lines, r,
          "answers went to another socket")
    check("uipsec: passed" in lines, r, "the program's summary")
    check("panic" not in r.output, r, "unexpected panic")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_sa_and_pkcs])
