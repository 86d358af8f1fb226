#!/usr/bin/env python3
"""The Linux guest that the wire tests use as a peer comes up on a host too
busy to keep its virtual CPU and its timer interrupts in step: each boot
shares one processor with busy loops. Linux checks at boot that the timer
interrupt arrives through the IO-APIC and panics when it seems not to
("IO-APIC + timer doesn't work!"), which such a host made it do about one
boot in four; the guest's boot options leave that check out.

The guest runs the pinned reference kernel, whose release and Debian
version the test prints: the Linux figures of the benchmarks are this
kernel's."""
import os
import subprocess
import sys
import tempfile
from systest import main, check  # noqa: E402
import linux_guest  # noqa: E402
import qemu_run  # noqa: E402

BOOTS = 2
BUSY_LOOPS = 6
# Each loop ends by itself, should the test be killed.
BUSY = "import time\nend = time.monotonic() + 600\nwhile time.monotonic() < end:\n    pass\n"
UP = r"^linux-guest: up$"


def test_guest_boots_beside_busy_loops(m):
    saved = os.sched_getaffinity(0)
    cpu = {min(saved)}
    for boot in range(1, BOOTS + 1):
        # The loops and the guest inherit the one processor.
        os.sched_setaffinity(0, cpu)
        loops = []
        try:
            loops = [subprocess.Popen([sys.executable, "-c", BUSY]) for _ in range(BUSY_LOOPS)]
            with tempfile.TemporaryDirectory() as tmp:
                cmd = linux_guest.prepare(tmp, "echo linux-guest: up\n", qemu=m.qemu)
                r = qemu_run.watch(cmd, marker=UP, timeout=300)
        finally:
            os.sched_setaffinity(0, saved)
            for p in loops:
                p.kill()
                p.wait()
        check("Kernel panic" not in r.output, r, "the guest panicked at boot %d" % boot)
        check(r.reason == "marker", r, "the guest did not come up at boot %d" % boot)


def test_guest_runs_the_pinned_kernel(m):
    r = linux_guest.run("uname -r; cat /proc/version\n", qemu=m.qemu, timeout=300)
    check(r.script_status == 0, r, "the guest's script failed")
    release, version = r.script_output.split("\n", 1)
    print("linux guest kernel: %s (%s %s)" % (release.strip(), linux_guest.KERNEL,
                                              linux_guest.KERNEL_VERSION))
    check(release.strip() == linux_guest.kernel_release(), r,
          "the guest runs %r, not the pinned %s" % (release, linux_guest.KERNEL))
    check(linux_guest.KERNEL_VERSION in version, r,
          "the guest's kernel is not version %s: %r" % (linux_guest.KERNEL_VERSION, version))


if __name__ == "__main__":
    main([test_guest_boots_beside_busy_loops, test_guest_runs_the_pinned_kernel])
