"""What the forwarding-engine benches share: the system tests' helpers on
the path, the command line of a run (a kernel, loader and emulator, by
default this tree's self-test build, and the bench's own counts) and the
machine it describes."""
import argparse
import os
import shutil
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(TOP, "tools"))
import qemu_run  # noqa: E402
from systest import Machine  # noqa: E402, F401


def arguments(counts=()):
    """The parsed command line, COUNTS being (option, default) pairs of
    whole numbers; says first which accelerator the boots will use."""
    ap = argparse.ArgumentParser()
    build = os.path.join(TOP, "build", "default")
    ap.add_argument("--kernel", default=os.path.join(build, "kernel-selftest"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    for option, default in counts:
        ap.add_argument(option, type=int, default=default)
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    return a
