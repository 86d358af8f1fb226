#!/usr/bin/env python3
"""Core dumps from user mode: a child of process 1 faults in
crash_in_here() and dies of SIGSEGV with the core flag in its wait
status; the program prints the core file /ucore.core.0.gz in hex.
Debian's gzip unpacks it, readelf reads its headers and notes, the
status note's eip is the pc the kernel reported for the fault, and gdb
names the function at that address from the program's symbols. A child
whose core limit is 0 dies without a core file, and debug.ncores is
clamped to 0..10."""
import os
import re
import subprocess
from systest import main, check, lines_in_order, user_program, init_boot, program_root


def core_root(m):
    return program_root(m, "ucore", "8m"), user_program(m, "ucore")


def test_core_dump(m):
    img, prog = core_root(m)
    r = init_boot(m, "ucore", [img], timeout=280)
    lines_in_order(r, [
        "ucore: start",
        "ucore: child signal 11 core 1",
        "ucore: begin /ucore.core.0.gz",
        "ucore: core limit 0: signal 11 core 0",
        "ucore: core limit 0: slot 1 absent",
        "ucore: debug.ncores set 15 reads 10",
        "ucore: debug.ncores set -3 reads 0",
        "ucore: debug.ncores set 5 reads 5",
        "ucore: done, 0 failed",
    ])
    check(re.search(r"pid \d+ \(ucore\), uid 0: exited on signal 11 \(core dumped\)", r.output),
          r, "the signal-exit log line")
    hexdata = "".join(l[len("ucore: x "):] for l in r.output.splitlines()
                      if l.startswith("ucore: x "))
    size = int(re.search(r"^ucore: end (\d+) bytes$", r.output, re.M).group(1))
    data = bytes.fromhex(hexdata)
    check(len(data) == size and size > 0, r, "the core file came through whole")
    gz = os.path.join(m.tmp, "ucore.core.0.gz")
    with open(gz, "wb") as f:
        f.write(data)
    subprocess.run(["gzip", "-d", "-f", gz], check=True)
    core = gz[:-3]

    phdrs = subprocess.run(["readelf", "-h", "-l", core], capture_output=True, text=True,
                           check=True).stdout
    check("CORE (Core file)" in phdrs and "Intel 80386" in phdrs, r, "readelf -h:\n" + phdrs)
    # The writable data and the stack; the program's read-only pages are
    # the file's own and stay out of the core.
    loads = [l for l in phdrs.splitlines() if l.strip().startswith("LOAD")]
    check("NOTE" in phdrs and len(loads) >= 2 and all(" RW" in l for l in loads), r,
          "readelf -l:\n" + phdrs)
    notes = subprocess.run(["readelf", "-n", core], capture_output=True, text=True,
                           check=True).stdout
    for kind in ("NT_PRSTATUS", "NT_FPREGSET", "NT_PRPSINFO"):
        check(kind in notes, r, "readelf -n lacks %s:\n%s" % (kind, notes))
    check("Quilmar" in notes, r, "note owner:\n" + notes)

    # The faulting address the status note records, named by gdb from the
    # program's symbols: the note's eip is word 13 of the registers at 28.
    with open(core, "rb") as f:
        image = f.read()
    at = image.find(b"Quilmar\0", 52)
    eips = []
    while at >= 0:
        ntype = int.from_bytes(image[at - 4:at], "little")
        if ntype == 1:
            desc = at + 8
            eips.append(int.from_bytes(image[desc + 28 + 13 * 4:desc + 28 + 14 * 4], "little"))
        at = image.find(b"Quilmar\0", at + 8)
    check(eips, r, "no status note")
    fault = re.search(r"pid \d+ \(ucore\), uid 0: pc (0x[0-9a-f]+) got a write fault", r.output)
    check(fault and int(fault.group(1), 16) == eips[0], r,
          "the status note's eip 0x%x is the faulting pc" % eips[0])
    gdb = subprocess.run(["gdb", "-nx", "-batch", "-ex", "info symbol 0x%x" % eips[0], prog],
                         capture_output=True, text=True)
    check(gdb.stdout.startswith("crash_in_here + "), r,
          "gdb:\n%s\n%s" % (gdb.stdout, gdb.stderr))

if __name__ == "__main__":
    main([test_core_dump])
