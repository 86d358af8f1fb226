#!/usr/bin/env python3
"""Builds a GRUB rescue CD image that boots a build through a standard
multiboot loader instead of QEMU's -kernel:

    tools/mkgrubiso.py [--build DIR] [--append "args"] [-o FILE]

GRUB loads boot/loader with `multiboot` and hands it the kernel and the
root image as modules, as QEMU's -kernel -initrd does. GRUB gives a module
only the words after its file name as its string, so each module names its
own path there, as QEMU's do. The menu shows no time-out and GRUB's console
is the first serial port. Needs Debian's
grub-mkrescue (grub-common, grub-pc-bin), xorriso and mtools.

As a module it gives `build_iso()` and `missing_tools()`.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BUILD = os.path.join(TOP, "build", "default")
# The BIOS flavour of GRUB; without it grub-mkrescue makes an image no PC
# BIOS boots.
GRUB_PC_DIR = "/usr/lib/grub/i386-pc"

GRUB_CFG = """\
serial --unit=0 --speed=115200
terminal_input serial
terminal_output serial
set timeout=0
set timeout_style=hidden
menuentry "kernel" {
	multiboot /boot/loader%(append)s
	module /boot/kernel /boot/kernel
	module /boot/root.img /boot/root.img
	boot
}
"""


def missing_tools():
    """The packages whose tools the image needs and this machine lacks."""
    tools = [("grub-mkrescue", "grub-common"), ("xorriso", "xorriso"),
             ("mformat", "mtools")]
    missing = [pkg for tool, pkg in tools if shutil.which(tool) is None]
    if not os.path.isdir(GRUB_PC_DIR):
        missing.append("grub-pc-bin")
    return missing


def build_iso(build=DEFAULT_BUILD, out=None, append="", kernel=None):
    """Writes the image (default BUILD/grub.iso) and returns its path."""
    files = {
        "loader": os.path.join(build, "boot", "loader"),
        "kernel": kernel or os.path.join(build, "kernel"),
        "root.img": os.path.join(build, "root.img"),
    }
    for path in files.values():
        if not os.path.exists(path):
            raise RuntimeError("%s is missing: build first (cmake --build "
                               "--preset default)" % path)
    missing = missing_tools()
    if missing:
        raise RuntimeError("missing %s: run tools/setup.sh" % ", ".join(missing))
    out = out or os.path.join(build, "grub.iso")
    with tempfile.TemporaryDirectory(prefix="grubiso-") as tree:
        os.makedirs(os.path.join(tree, "boot", "grub"))
        for name, path in files.items():
            # Hard links would do, but the tree may be on another file
            # system than the build.
            shutil.copyfile(path, os.path.join(tree, "boot", name))
        with open(os.path.join(tree, "boot", "grub", "grub.cfg"), "w") as f:
            f.write(GRUB_CFG % {"append": (" " + append) if append else ""})
        cmd = ["grub-mkrescue", "-d", GRUB_PC_DIR, "-o", out, tree]
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if proc.returncode != 0 or not os.path.exists(out):
            raise RuntimeError("grub-mkrescue failed (status %d):\n%s" % (
                proc.returncode, proc.stdout.decode("latin-1")))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=DEFAULT_BUILD,
                    help="build folder with boot/loader, kernel, root.img")
    ap.add_argument("--kernel", help="another kernel image (default BUILD/kernel)")
    ap.add_argument("--append", default="", help="the loader's command line")
    ap.add_argument("-o", "--output", help="default BUILD/grub.iso")
    args = ap.parse_args()
    try:
        out = build_iso(args.build, args.output, args.append, args.kernel)
    except RuntimeError as e:
        sys.exit("mkgrubiso: %s" % e)
    print(out)


if __name__ == "__main__":
    main()
