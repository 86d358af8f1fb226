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
from systest import main, check, lines_in_order, user_program, empty_ffs_image
import qemu_run
from guest_ram import ram_backend, reported_image


def test_shared_file_mapping_across_fork_survives_msync(m):
    program = user_program(m, "ummapfile")
    ram, extra = ram_backend(m, "ram.bin")
    volume = empty_ffs_image(m, "vmio.img", "8m", inodes=100,
                             options=("version=2,bsize=16384,fsize=2048",))
    r = m.boot(append="selftest=vmioshare", modules=[volume, program + " type=exec_image"],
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
    written = os.path.join(m.tmp, "written.img")
    reported_image(r, ram, "vmio", 0, written)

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
