#!/usr/bin/env python3
"""An ISO 9660 root: tools/mkroot.py --iso makes the default root tree into
a Rock Ridge volume with Debian's xorriso, the loader preloads it as the
memory disk, the kernel mounts it as "cd9660:/dev/md0" and process 1 runs
/sbin/init from it. The volume's Rock Ridge modes hold: /etc/motd, which is
no program, is refused on the init path before /sbin/init runs."""
import os
import subprocess
import sys
from systest import main, check, lines_in_order, Failure, user_program

from qemu_run import TOP


def iso_root(m):
    iso = os.path.join(m.tmp, "root.iso")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--iso", iso,
                    user_program(m, "init")], check=True)
    return iso


def test_cd9660_root(m):
    iso = iso_root(m)
    with open(iso, "rb") as f:
        f.seek(16 * 2048)
        if f.read(6) != b"\x01CD001":
            raise Failure("xorriso made no ISO 9660 volume")
    r = m.boot(append="-v vfs.root.mountfrom=cd9660:/dev/md0 "
                      "init_path=/sbin/none:/etc/motd:/sbin/init",
               modules=[iso], marker=r"^init: /sbin/init started as pid 1 with option .*\n",
               timeout=120)
    check("Trying to mount root from ufs:/dev/md0" not in r.output, r,
          "the ISO root was not taken at once")
    lines_in_order(r, [
        "Trying to mount root from cd9660:/dev/md0",
        "start_init: trying /sbin/none",
        "start_init: trying /etc/motd",
        "exec /etc/motd: error 13",
        "start_init: trying /sbin/init",
        "init: /sbin/init started as pid 1 with option --",
    ])


if __name__ == "__main__":
    main([test_cd9660_root])
