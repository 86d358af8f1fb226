#!/usr/bin/env python3
"""A program that names an interpreter (PT_INTERP): the kernel loads our
stand-in run-time linker, position independent, at the base above the
heap's room, and starts it; it starts the program at AT_ENTRY. The same
program patched to name a missing, non-ELF, non-executable or truncated
interpreter fails in exec with the old image still running. Programs run
from the file's pages: two processes of one program share them until one
writes."""
import os
import shutil
from systest import main, check, lines_in_order, built, ffs_image

NATIVE = b"/libexec/ld-elf.so.1"
# Variant name -> interpreter path of the same length, and what that file is.
VARIANTS = {
    "uinterpd-none": b"/libexec/ld-none.so1",
    "uinterpd-text": b"/libexec/ld-text.so1",
    "uinterpd-noex": b"/libexec/ld-noex.so1",
    "uinterpd-trunc": b"/libexec/ld-trnc.so1",
}


def interp_root(m):
    tree = os.path.join(m.tmp, "uinterp-tree")
    for d in ("sbin", "dev", "bin", "libexec", "proc"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    user = built(m, "user")
    shutil.copy(os.path.join(user, "uinterprun"), os.path.join(tree, "sbin", "uinterprun"))
    for prog_name in ("ushare", "uexecstop"):
        shutil.copy(os.path.join(user, prog_name), os.path.join(tree, "bin", prog_name))
        os.chmod(os.path.join(tree, "bin", prog_name), 0o555)
    prog = open(os.path.join(user, "uinterpd"), "rb").read()
    check(prog.count(NATIVE) == 1, None, "the program names its interpreter once")
    files = {"bin/uinterpd": (prog, 0o555)}
    for name, path in VARIANTS.items():
        files["bin/" + name] = (prog.replace(NATIVE, path), 0o555)
    interp = open(os.path.join(user, "uinterp"), "rb").read()
    files["libexec/ld-elf.so.1"] = (interp, 0o555)
    files["libexec/ld-text.so1"] = (b"#!/bin/sh\necho not a linker\n", 0o555)
    files["libexec/ld-noex.so1"] = (interp, 0o444)
    # The last segment's bytes lie past the end of this copy.
    files["libexec/ld-trnc.so1"] = (interp[:0x1040], 0o555)
    for rel, (data, mode) in files.items():
        path = os.path.join(tree, rel)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
    os.chmod(os.path.join(tree, "sbin", "uinterprun"), 0o555)
    img = ffs_image(m, tree, "uinterp-root.img", "8m")
    return img


RUNS = [
    "uinterp: starting the program",
    "uinterpd: %s argc 2",
    "uinterpd: base is page aligned yes, holds an ELF header yes",
    "uinterpd: entry is ours yes",
    "uinterpd: phdr table yes, phent 32, pagesz 4096, base above the program yes",
    "uinterprun: %s status 0",
]

SHARE = [
    "ushare: bss starts mid-page yes, reads zeros yes",
    "ushare: own file busy yes",
    "ushare: child text pages shared yes",
    "ushare: child data page shared until written yes",
    "ushare: child write gets its own page yes",
    "ushare: child bss from mid-page reads zeros yes",
    "ushare: parent data unchanged by the child's write yes",
    "ushare: child status 0",
]

EXEC_STOP = [
    "uexecstop: child stopped 1, asked to stop at exec 0",
    "uexecstop: stopped at the exec event 0 why 1 events 1",
    "uexecstop: the new image runs",
    "uexecstop: continued 0, child status 1792",
]


def test_exec_interp(m):
    img = interp_root(m)
    r = m.boot(append="init_path=/sbin/uinterprun", modules=[img],
               marker=r"^uinterprun: done$", timeout=200)
    want = ["uinterprun: start"] + [l.replace("%s", "runs") for l in RUNS]
    for case, err in (("interpreter-missing", 2), ("interpreter-not-elf", 8),
                      ("interpreter-not-executable", 13), ("interpreter-truncated", 8)):
        want += ["uinterprun: %s exec error %d" % (case, err),
                 "uinterprun: %s status %d" % (case, 100 << 8)]
    want += [l.replace("%s", "runs-again") for l in RUNS]
    # Two processes running one program share the file's pages until one
    # writes; the bss reads zeros from its mid-page start.
    want += SHARE + ["uinterprun: share status 0"]
    # A controller that asked for the exec event sees the child stop there
    # before the new image runs.
    want += EXEC_STOP + ["uinterprun: exec-stop status 0", "uinterprun: done"]
    lines_in_order(r, want)


if __name__ == "__main__":
    main([test_exec_interp])
