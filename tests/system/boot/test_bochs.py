"""The second processor and boot path: the build's loader, kernel and root
image on a GRUB rescue image, booted by GRUB's multiboot loader under Bochs
(a Pentium III with its own BIOS and a serial port at its real line speed).
Process 1 and the shutdown must show the same console lines as under QEMU,
whole and in order: the serial driver sends a program's output on the
transmit interrupt alone and lets it drain before the shutdown lines."""
import os
import re
import sys

import bochs_run
import mkgrubiso
import qemu_run
import systest
from systest import Failure, check, built

HALTED = "The operating system has halted."
FIRST_SHUTDOWN_LINE = "Waiting (max "
# What differs between two boots of one build: the uptime, and whether the
# syncer's last rounds crossed a second (its progress line appears only
# then, and counts one number a second).
VARIABLE = [(re.compile(r"^Uptime: \S+$"), "Uptime: ..."),
            (re.compile(r"remaining\.\.\.[0-9 ]*done$"), "remaining...done")]
SYNCER_PROGRESS = re.compile(r"\r?\nSyncing disks, vnodes remaining\.\.\.[0-9 ]*done")


def from_process_one(result):
    """The console from process 1's first line to the halt, split into
    process 1's lines and the kernel's shutdown lines."""
    lines = SYNCER_PROGRESS.sub("done", result.output).splitlines()
    try:
        start = next(i for i, l in enumerate(lines) if l.startswith("preinit: "))
        stop = next(i for i in range(start, len(lines))
                    if lines[i].startswith(FIRST_SHUTDOWN_LINE))
        end = lines.index(HALTED, stop)
    except (StopIteration, ValueError):
        raise Failure("no process 1 lines followed by the shutdown and the "
                      "halt\n%s" % result.report())
    shutdown = []
    for line in lines[stop:end + 1]:
        for pat, repl in VARIABLE:
            line = pat.sub(repl, line)
        shutdown.append(line)
    return lines[start:stop], shutdown


def differences(want, got):
    out = []
    for i in range(max(len(want), len(got))):
        w = want[i] if i < len(want) else "<none>"
        g = got[i] if i < len(got) else "<none>"
        if w != g:
            out.append("  line %d: QEMU %r, Bochs %r" % (i + 1, w, g))
    return "\n".join(out)


def test_process_one_under_bochs_matches_qemu(m):
    build = built(m)
    kernel = built(m, "kernel")
    iso = mkgrubiso.build_iso(build, os.path.join(m.tmp, "grub.iso"), kernel=kernel)

    qemu = qemu_run.boot(m.qemu, m.loader, kernel, marker=re.escape(HALTED),
                         timeout=120, accel="tcg")
    check(qemu.reason == "marker", qemu, "QEMU did not reach the halt")
    want_proc, want_shutdown = from_process_one(qemu)
    check(want_proc[-1] == "preinit: halting", qemu,
          "process 1 did not end with its halting line")

    bochs = bochs_run.boot(iso, marker=re.escape(HALTED), timeout=240)
    report = "%s\n---- Bochs log (end) ----\n%s" % (bochs.report(), bochs.bochs_log)
    if bochs.reason != "marker":
        raise Failure("Bochs did not reach the halt\n%s" % report)
    print("bochs: GRUB to the halt in %.1fs" % bochs.elapsed)
    for bad in ("stray irq", "did not drain", "panic:"):
        if bad in bochs.output:
            raise Failure("%r on the Bochs console\n%s" % (bad, report))
    got_proc, got_shutdown = from_process_one(bochs)
    if got_proc != want_proc:
        raise Failure("process 1's lines differ from QEMU's:\n%s\n%s" % (
            differences(want_proc, got_proc), report))
    if got_shutdown != want_shutdown:
        raise Failure("the shutdown lines differ from QEMU's:\n%s\n%s" % (
            differences(want_shutdown, got_shutdown), report))


if __name__ == "__main__":
    need = bochs_run.missing() + mkgrubiso.missing_tools()
    if need:
        print("SKIP test_bochs: bochs not installed (missing %s; tools/setup.sh "
              "installs them)" % ", ".join(need))
        sys.exit(0)
    systest.main([test_process_one_under_bochs_matches_qemu])
