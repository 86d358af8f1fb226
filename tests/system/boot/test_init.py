#!/usr/bin/env python3
"""The first user process: a plain boot mounts the root file system from
the memory disk the loader preloaded, process 1 walks the init path
(skipping missing files silently, reporting files that are no program)
and executes the first program it finds with the boot options as its
argument; with nothing executable on the path the kernel reports it and
panics. The default root's /sbin/preinit, first on the path, opens the
console itself, forks and runs /bin/uargs with arguments, an environment
and a close-on-exec descriptor, checks an exit status, a death by signal
and the adoption of an orphan, and halts the machine; /sbin/init, named
on the path, stays up."""
from systest import main, check, lines_in_order, built


def root_image(m):
    return built(m, "root.img")


INIT_UP = r"^init: /sbin/init started as pid 1 with option .*\n"
HALTED = r"^Please press any key to reboot\.\n"

# (boot flags and variables, lines in order, marker that ends the boot,
# lines that must not appear)
CASES = [
    ("-v",
     ["Trying to mount root from ufs:/dev/md0",
      "start_init: trying /sbin/preinit",
      "preinit: /sbin/preinit started as pid 1 with option --",
      "preinit: no descriptors at start ok",
      "preinit: process 1, child of process 0 ok",
      "preinit: descriptors 3 and 4, 4 close-on-exec ok",
      "uargs: parent 1 argc 4 [uargs] [exit] [42] [two words] env[PREINIT=1] env[EMPTY=]",
      "uargs: descriptor 3 open 1, close-on-exec descriptor 4 closed 1",
      "preinit: fork ok",
      "preinit: child status 0x2a00",
      "preinit: exit status 42 ok",
      "uargs: parent 1 argc 3 [uargs] [signal] [15] env[PREINIT=1] env[EMPTY=]",
      "preinit: child status 0xf",
      "preinit: death by signal 15 ok",
      "preinit: orphan reparented to process 1 ok",
      "preinit: no child left ok",
      "preinit: all checks passed",
      "preinit: halting",
      "The operating system has halted."],
     HALTED, ["start_init: trying /sbin/preinit.bak", "init: /sbin/init started"]),
    ("-s init_path=/sbin/none:/etc/motd::/sbin/init",
     ["exec /etc/motd: error 13",
      "init: /sbin/init started as pid 1 with option -s"],
     INIT_UP, ["start_init: trying", "preinit: "]),
    ("debug.debugger_on_panic=0 init_path=/no/such:/etc:/dev/md0",
     ["exec /etc: error 13",
      "exec /dev/md0: error 13",
      "init: not found in path /no/such:/etc:/dev/md0",
      "panic: no init"],
     r"^panic: .*\n", []),
]


def test_init_path(m):
    for append, expected, marker, absent in CASES:
        r = m.boot(append=append, modules=[root_image(m)], marker=marker, timeout=120)
        check(r.output.count("start_init: trying /sbin/preinit\n") <= 1, r,
              "the path walked once")
        check("FAILED" not in r.output, r, "a check of the first program failed")
        for line in absent:
            check(line not in r.output, r, "unexpected: %r" % line)
        lines_in_order(r, expected)


if __name__ == "__main__":
    main([test_init_path])
