#!/usr/bin/env python3
"""Swap from user mode on a machine with 40 MiB of memory (a little over the least the
loader can stage this boot in): two preloaded
memory disks become swap devices, a program writes more anonymous memory
than is free and checks every word, removes the first device while pages
are on it (they come back in) and checks every word again; swapon and
swapoff refuse a busy disk, a character device, a missing name and a
name that is not swap; vm.swap_info and vm.nswapdev follow the devices;
the page daemon's statistics-scan and yield settings have their defaults;
vm.vmtotal and vm.loadavg count the running program."""
import os
import re
import subprocess
from systest import main, check, lines_in_order, user_program
import qemu_run

MEMORY_MB = 40
# The first disk is small so that it fills; the second takes the rest and
# the pages the first gives back when it is removed.
SWAP_DISKS = (1 * 1024 * 1024, 3 * 1024 * 1024)


def program(m):
    return user_program(m, "uswap")


def make_root(m):
    fat = os.path.join(m.tmp, "root.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "12", fat, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["mmd", "-i", fat, "::/dev"], check=True)
    return fat


def small_kernel(m):
    """The kernel without its debugging sections: the loader stages the
    whole file, and with them it alone would fill the machine."""
    path = os.path.join(m.tmp, "kernel")
    subprocess.run(["objcopy", "--strip-debug", m.kernel, path], check=True)
    return path


def test_swap_devices_under_memory_pressure(m):
    fat = make_root(m)
    disks = [m.file("swap%d.img" % (i + 1), bytes(size))
             for i, size in enumerate(SWAP_DISKS)]
    r = m.boot(append="selftest=swap",
               modules=[fat] + [d + " type=md_image" for d in disks] +
                       [program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=280,
               kernel=small_kernel(m), memory_mb=MEMORY_MB)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("uswap: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) >= 16 and not failed, r,
          "failed checks: %r (%d run)" % (failed, len(checks)))
    lines_in_order(r, [
        "selftest: swap root mount 0",
        "selftest: swap mount devfs 0",
        "uswap: swap pageouts are off by default ok",
        "uswap: swap pageouts allowed ok",
        "uswap: swapon md1 ok",
        "uswap: vm.pageout_stats_max is the free target ok",
        "uswap: vm.pageout_stats_interval set ok",
        "uswap: every word read back ok",
        "uswap: vm.vmtotal counts this process and its memory ok",
        "uswap: vm.loadavg shows the load of this run ok",
        "uswap: swapoff md1 while pages are on it ok",
        "uswap: every word read back after swapoff ok",
        "uswap: 0 failed",
        "selftest: swap program status 0",
        "selftest: done",
    ])
    sizes = [re.match(r"^uswap: (\d+) pages of memory, (\d+) pages of swap$", l)
             for l in lines]
    sizes = [s for s in sizes if s]
    check(len(sizes) == 1 and int(sizes[0].group(1)) * 4096 <= MEMORY_MB << 20, r,
          "the machine has at most %d MiB" % MEMORY_MB)
    written = [re.match(r"^uswap: (\d+) pages free, writing (\d+)$", l) for l in lines]
    written = [w for w in written if w]
    check(len(written) == 1 and int(written[0].group(2)) > int(written[0].group(1)), r,
          "the program writes more than is free")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_swap_devices_under_memory_pressure])
