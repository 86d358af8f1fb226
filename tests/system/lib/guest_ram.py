"""The guest's memory kept in a file that the test reads after the boot:
a volume the kernel wrote on its memory disk is cut out of that file
where the kernel said it lies."""
import os
import re

import qemu_run
from systest import check


def ram_backend(m, name):
    """(path, QEMU arguments) for the guest's memory in the file NAME of
    the test's folder."""
    ram = os.path.join(m.tmp, name)
    backend = os.path.splitext(name)[0] + "_mem"
    return ram, ["-object", "memory-backend-file,id=%s,size=%dM,mem-path=%s,share=on" % (
        backend, qemu_run.MEMORY_MB, ram), "-machine", "memory-backend=%s" % backend]


def memory_slice(ram, phys, size, out):
    """SIZE bytes at physical address PHYS of the memory file RAM, written
    to the file OUT too: the bytes."""
    with open(ram, "rb") as f:
        f.seek(phys)
        data = f.read(size)
    with open(out, "wb") as o:
        o.write(data)
    return data


def reported_image(r, ram, test, unit, out):
    """The image of memory disk mdUNIT that the self-test TEST reported as
    one contiguous range ("selftest: TEST mdUNIT image phys P bytes N
    contiguous 1"), out of the memory file RAM into the file OUT: the
    bytes."""
    mm = re.search(r"^selftest: %s md%d image phys (0x[0-9a-f]+) bytes (\d+) contiguous 1$" % (
        re.escape(test), unit), r.output, re.M)
    check(mm is not None, r, "no contiguous image of md%d reported" % unit)
    return memory_slice(ram, int(mm.group(1), 16), int(mm.group(2)), out)
