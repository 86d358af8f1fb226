#!/usr/bin/env python3
"""Capture devices in the booted kernel: a self-test device joins the
interface model with its attach points, bpf0 and bpf1 come from the clone
path, attach by name, filter and read tapped frames behind the extension
header, time out, count drops into full buffers, write frames to the
device, refuse requests once locked, and lose their point when the device
leaves the model."""
import sys
import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_capture_devices(m):
    r = m.boot(append="selftest=bpf", marker=r"^selftest: (done|FAILED)$", timeout=120)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check("panic" not in r.output, r, "unexpected panic")
    check("selftest: bpf check failed" not in r.output, r, "a self-test check failed")
    lines_in_order(r, [
        "selftest: bpf device 0 0 points 1 1",
        "selftest: bpf open bpf0 0 again 16",
        "selftest: bpf unattached poll 6 read 6 blen 4096 clamp 32 524288",
        "selftest: bpf setif 0 blen-after 22 dlt 178 name tst0 unknown 6",
        "selftest: bpf setf 513 22 512 14 copyin refused kernel 0",
        # 60 bytes behind "MGC", flags received + TLVs, and the TLVs of the
        # device (encapsulation, index 128) and its logical interface
        # (encapsulation, index 64, unit 5), least significant byte first.
        "selftest: bpf record hdrlen 62 caplen 88 datalen 88 ext MGC flags 0x81 tlvs 22:"
        " 3/00 6/02 1/8000 4/40000000 5/05000000",
        "selftest: bpf immediate poll 0x41 fionread 342 read 0 bytes 342 records 2"
        " recv 3 drop 0",
        "selftest: bpf timeout one-tick 1 read 0 records 1",
        "selftest: bpf full recv 44 drop 12",
        "selftest: bpf write 0 len 15 short 1",
        "selftest: bpf logical setif 0 name tst05 dlts 0 count 2",
        "selftest: bpf locked setf 1 getblen 0",
        "selftest: bpf removed read 6 points 0 0 descriptors 0",
        "selftest: bpf passed",
    ])


if __name__ == "__main__":
    main([test_capture_devices])
