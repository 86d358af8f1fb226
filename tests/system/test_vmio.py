#!/usr/bin/env python3
"""A file mapped shared across fork, from user mode, on a read-write UFS2
root made by makefs.

The first boot runs "ummapfile share": a child stores through a shared
mapping of a file and msyncs; the parent sees the stores through its own
mapping and through read(), and its write() through the mapping; fsync
alone writes a page stored through the mapping, msync alone another. The
machine then stops with no unmount and no sync; its memory is a file, and
the volume's image is taken out of it. The second boot mounts that image
read-only and finds every byte the mappings wrote."""
import os
import re
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order, user_program, ffs_image
import qemu_run


def make_volume(m):
    tree = os.path.join(m.tmp, "tree")
    os.makedirs(tree, exist_ok=True)
    os.chmod(tree, 0o755)
    return ffs_image(m, tree, "vmio.img", "8m", options=("version=2,bsize=16384,fsize=2048",),
                     inodes=100)


def test_shared_file_mapping_across_fork_survives_msync(m):
    program = user_program(m, "ummapfile")
    ram = os.path.join(m.tmp, "ram.bin")
    extra = ["-object", "memory-backend-file,id=vmiomem,size=%dM,mem-path=%s,share=on" % (
        qemu_run.MEMORY_MB, ram), "-machine", "memory-backend=vmiomem"]
    r = m.boot(append="selftest=vmioshare", modules=[make_volume(m), program + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240, extra=extra)
    lines_in_order(r, [
        "selftest: vmio mount rw 0",
        "ummapfile: create ok",
        "ummapfile: write ok",
        "ummapfile: fsync ok",
        "ummapfile: map shared ok",
        "ummapfile: mapping shows the file ok",
        "ummapfile: child ok",
        "ummapfile: parent's mapping sees the child's stores ok",
        "ummapfile: read sees the child's stores ok",
        "ummapfile: write at page 2 ok",
        "ummapfile: mapping sees the write ok",
        "ummapfile: fsync after write ok",
        "ummapfile: fsync of a page written through the mapping ok",
        "ummapfile: msync ok",
        "ummapfile: read after msync ok",
        "ummapfile: unmap ok",
        "ummapfile: done, 0 failed",
        "selftest: vmio program status 0",
        "selftest: done",
    ])
    check(r.status == qemu_run.EXIT_PASSED, r, "share boot did not pass")
    mm = re.search(r"^selftest: vmio md0 image phys (0x[0-9a-f]+) bytes (\d+) "
                   r"contiguous 1$", r.output, re.M)
    check(mm is not None, r, "no contiguous image reported")
    written = os.path.join(m.tmp, "written.img")
    with open(ram, "rb") as f, open(written, "wb") as o:
        f.seek(int(mm.group(1), 16))
        o.write(f.read(int(mm.group(2))))

    r = m.boot(append="selftest=vmiocheck", modules=[written, program + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines_in_order(r, [
        "selftest: vmio mount ro 0",
        "ummapfile: open on the fresh mount ok",
        "ummapfile: bytes differing 0",
        "ummapfile: the volume holds what the mappings wrote ok",
        "ummapfile: done, 0 failed",
        "selftest: done",
    ])
    check(r.status == qemu_run.EXIT_PASSED, r, "check boot did not pass")
    check("panic" not in r.output, r, "unexpected panic")


if __name__ == "__main__":
    main([test_shared_file_mapping_across_fork_survives_msync])
