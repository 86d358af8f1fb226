#!/usr/bin/env python3
"""Swap on a file of an NFS mount: our kernel (64 MiB of memory) mounts
the Linux guest's export (served as in test_nfs_linux, version 3 over
TCP), makes a 32 MiB file of zeros there, gives it to swapon and allows
swap pageouts (vm.disable_swapspace_pageouts=0). It then writes a pattern
into more anonymous memory than is free and checks every word: pages went
out to the file and came back in whole. With the area's second half
unmapped, swapoff of the file brings every page still on it back in, and
the first half is checked again. The file is
left: on the server it holds more than zeros (the pages that went out)
and keeps the size we made."""

from systest import main  # noqa: E402
import netbench  # noqa: E402
from nfs import test_nfs_linux as linux_nfs  # noqa: E402

SWAP_MB = 32


def test_nfs_swap_linux(m):
    with netbench.Bench(m, bound=900) as b:
        r = b.ours("r1", program="uifaddr", ports=1,
                   append="uifaddr.0=em0,0,%s/24" % linux_nfs.OURS,
                   ready=linux_nfs.READY, programs=["unfsmnt"], memory_mb=64)
        g = b.linux("g1", programs=[linux_nfs.MNT3], kmods=["nfsd"], memory_mb=256)
        b.link(r.port(0), g.port(0))
        b.start()
        b.ready()
        handle = linux_nfs.serve(g, size="96m")
        r.send("run /sbin/unfsmnt %s 2049 %s /etc tcp leave swap=%d\n" %
               (linux_nfs.SERVER, handle, SWAP_MB))
        got = {}
        for step in ("mount", "swap on", "swap pages"):
            got[step] = r.expect(r"^unfsmnt: %s (.*?)\r?\n" % step, 600).group(1).split()
        b.check(got["mount"] == ["0"], "mount gave %r" % got["mount"])
        b.check(got["swap on"] == ["0", "bytes", str(SWAP_MB << 20), "pageouts-off", "0"],
                "swapon gave %r" % got["swap on"])
        pages = got["swap pages"]
        b.check(len(pages) == 7 and int(pages[2]) > 0 and int(pages[4]) > 0 and
                pages[6] == "0", "the swapped area gave %r" % pages)
        for step in ("swap off", "swap remove", "unmount"):
            got[step] = r.expect(r"^unfsmnt: %s (.*?)\r?\n" % step, 600).group(1).split()
        off = got["swap off"]
        b.check(len(off) == 5 and off[0] == "0" and off[4] == "0", "swapoff gave %r" % off)
        b.check(got["swap remove"] == ["0"] and got["unmount"] == ["0"],
                "remove %r unmount %r" % (got["swap remove"], got["unmount"]))
        out = g.run("stat -c %s /export/swapfile; tr -d '\\000' < /export/swapfile | wc -c")
        size, written = (out.split() + ["", ""])[:2]
        b.check(size == str(SWAP_MB << 20) and written.isdigit() and int(written) > 0,
                "the server's swap file: size %r, %r bytes not zero" % (size, written))


if __name__ == "__main__":
    main([test_nfs_swap_linux])
