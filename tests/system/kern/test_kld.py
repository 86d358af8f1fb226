#!/usr/bin/env python3
"""The kernel linker with the test modules preloaded by the loader: module B
is given first but linked after module A, which it depends on; module C
refers to a symbol no file defines and is refused; unloading gives back all
the memory the modules took."""
import os
from systest import main, check, lines_in_order, built
import qemu_run


def module(m, name):
    return built(m, "modules", name + ".ko")


def test_preloaded_modules(m):
    mods = [module(m, "kldtest_b"), module(m, "kldtest_c"), module(m, "kldtest_a")]
    r = m.boot(append="selftest=kld", modules=mods, marker=r"^selftest: (done|FAILED)$",
               timeout=120)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    # The kernel's linker file is named after the image the loader was given.
    kernel = os.path.basename(m.kernel)
    lines_in_order(r, [
        "link_elf: symbol kldtest_nowhere undefined",
        "KLD file kldtest_c.ko - could not finalize loading",
        "kldtest_a: loaded, device kldtest",
        "kldtest_b: loaded, a answers 42",
        "selftest: kld file %s id 1 refs 3" % kernel,
        "selftest: kld module nexus_root in %s" % kernel,
        "selftest: kld file kldtest_b.ko id 2 refs 1",
        "selftest: kld module kldtest_b in kldtest_b.ko",
        "selftest: kld file kldtest_a.ko id 4 refs 2",
        "selftest: kld module kldtest_a in kldtest_a.ko",
        "selftest: kld sysctl debug.kldtest_a 42 error 0",
        "selftest: kld device kldtest",
        "selftest: kld search mi_startup+3",
        "selftest: kld kldload bad path 14",
        "selftest: kld kldfind bad name 14",
        "selftest: kld kldstat bad record 14",
        "selftest: kld kldstat no file 2",
        "selftest: kld kldfirstmod 0 kldtest_a",
        "selftest: kld table kldnext 0 args 1 mpsafe 0 next 2",
        "kldunload: attempt to unload file that was loaded by the kernel",
        "selftest: kld kldunload kernel 16",
        "selftest: kld kldunload a 0",
        "selftest: kld a still loaded 1",
        "kldtest_b: unloaded",
        "kldtest_a: unloaded",
        "selftest: kld kldunload b 0",
        "selftest: kld file %s id 1 refs 1" % kernel,
        "selftest: kld sysctl after unload error 2",
    ])
    check("kldtest_c: loaded" not in r.output, r, "module C must not run")
    after = [l for l in r.output.splitlines() if l.startswith("selftest: kld memory ")]
    check(len(after) == 1, r, "no memory figures")

    # The same figures from a boot without the modules.
    r0 = m.boot(append="selftest=kld", marker=r"^selftest: (done|FAILED)$", timeout=120)
    check(r0.status == qemu_run.EXIT_PASSED, r0, "self-test boot without modules did not pass")
    base = [l for l in r0.output.splitlines() if l.startswith("selftest: kld memory ")]
    check(base == after, r, "unloading must give back the modules' memory: %r, %r" % (after, base))


if __name__ == "__main__":
    main([test_preloaded_modules])
