#!/usr/bin/env python3
"""Builds the root file system image the default boot mounts: a UFS2
volume made by Debian's makefs holding /sbin/init, the empty /dev that
devfs is mounted on, and /etc with a file that is not a program.

    tools/mkroot.py OUTPUT INIT
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    out, init = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tree:
        for d in ("sbin", "dev", "etc"):
            os.makedirs(os.path.join(tree, d))
        shutil.copy(init, os.path.join(tree, "sbin", "init"))
        os.chmod(os.path.join(tree, "sbin", "init"), 0o555)
        motd = os.path.join(tree, "etc", "motd")
        with open(motd, "w") as f:
            f.write("This file is read, never run.\n")
        os.chmod(motd, 0o644)
        subprocess.run(["makefs", "-t", "ffs", "-s", "4m", "-o", "version=2",
                        "-o", "minfree=0", out, tree],
                       check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
