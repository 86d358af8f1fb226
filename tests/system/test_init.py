#!/usr/bin/env python3
"""The first user process: a plain boot mounts the root file system from
the memory disk the loader preloaded, process 1 walks the init path
(skipping missing files silently, reporting files that are no program)
and executes /sbin/init with the boot options as its argument; with
nothing executable on the path the kernel reports it and panics."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order


def root_image(m):
    return os.path.join(os.path.dirname(os.path.abspath(m.kernel)), "root.img")


INIT_UP = r"^init: /sbin/init started as pid 1 with option .*\n"

# (boot flags and variables, lines in order, marker that ends the boot)
CASES = [
    ("-v",
     ["Trying to mount root from ufs:/dev/md0",
      "start_init: trying /sbin/preinit",
      "start_init: trying /sbin/preinit.bak",
      "start_init: trying /sbin/init",
      "init: /sbin/init started as pid 1 with option --"],
     INIT_UP),
    ("-s init_path=/sbin/none:/etc/motd::/sbin/init",
     ["exec /etc/motd: error 13",
      "init: /sbin/init started as pid 1 with option -s"],
     INIT_UP),
    ("debug.debugger_on_panic=0 init_path=/no/such:/etc:/dev/md0",
     ["exec /etc: error 13",
      "exec /dev/md0: error 13",
      "init: not found in path /no/such:/etc:/dev/md0",
      "panic: no init"],
     r"^panic: .*\n"),
]


def test_init_path(m):
    for append, expected, marker in CASES:
        r = m.boot(append=append, modules=[root_image(m)], marker=marker, timeout=120)
        check(r.output.count("start_init: trying /sbin/preinit\n") <= 1, r,
              "the path walked once")
        lines_in_order(r, expected)


if __name__ == "__main__":
    main([test_init_path])
