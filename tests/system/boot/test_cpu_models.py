#!/usr/bin/env python3
"""Processor models: an old class is refused on the console, a 686 boots to
process 1, and a 686 without a feature the kernel uses says so and boots
on its fallback. Always under emulation: only the emulator enforces the
model (KVM would run a 486's missing instructions on the host's CPU)."""
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor
from systest import main, check, lines_in_order, Failure

REFUSED = "refused"
BOOTS = "boots"
ALL_DONE = r"^preinit: all checks passed$"
FALLBACK = re.compile(r"^CPU: no .*$", re.M)

# model, outcome, what the console must show (the panic, or the fallback
# lines), in order.
MODELS = [
    # No CPUID-reported CMOV, CX8 or TSC: the oldest model the emulator has.
    ("486", REFUSED, ["panic: CPU class not configured"]),
    ("pentium", REFUSED, ["panic: CPU class not configured"]),
    # A 686 by its class, but the kernel past the check is built with CMOV.
    ("pentium3,cmov=off", REFUSED,
     ["panic: CPU without conditional moves (CMOV) not configured"]),
    ("pentium2", BOOTS, []),
    ("coreduo", BOOTS, []),
    ("pentium3,vme=off,apic=off", BOOTS,
     ["CPU: no local APIC: interrupts through the 8259 pair, clock from the i8254"]),
    ("pentium3,pse=off,pge=off", BOOTS,
     ["CPU: no PSE: the kernel is mapped with 4-KB pages",
      "CPU: no PGE: kernel mappings are not global"]),
    ("pentium3,tsc=off", BOOTS,
     ["CPU: no TSC: no TSC timecounter, the i8254 keeps the time"]),
]


def boot_model(m, model, outcome):
    if outcome == REFUSED:
        return m.boot(cpu=model, accel="tcg", timeout=120)
    return m.boot(cpu=model, accel="tcg", marker=ALL_DONE, timeout=240)


def test_models(m):
    with ThreadPoolExecutor(max_workers=4) as pool:
        runs = [(model, outcome, want, pool.submit(boot_model, m, model, outcome))
                for model, outcome, want in MODELS]
    failures = []
    for model, outcome, want, future in runs:
        r = future.result()
        what = "-cpu %s: " % model
        try:
            if outcome == REFUSED:
                check(r.reason == "panic", r, what + "the kernel was not refused")
                # The banner first, then the refusal, before anything that
                # only a 686 may run.
                banner = [l for l in r.output.splitlines() if l.startswith("CPU: ")]
                check(banner, r, what + "no CPU banner before the refusal")
                lines_in_order(r, [banner[0]] + want)
                check("real memory" not in r.output, r,
                      what + "the refusal came after the 686-only start-up")
            else:
                check(r.reason == "marker", r, what + "process 1 did not finish")
                lines_in_order(r, ["Copyright (c) 2026 The Quilmar Project.",
                                   "preinit: /sbin/preinit started as pid 1 with option --",
                                   "preinit: all checks passed"])
                check(FALLBACK.findall(r.output) == want, r,
                      what + "fallback lines %r, expected %r" % (
                          FALLBACK.findall(r.output), want))
                check(("Timecounter \"TSC\"" in r.output) == ("tsc=off" not in model), r,
                      what + "the TSC timecounter follows the TSC feature")
        except Failure as e:
            failures.append(str(e))
    if failures:
        raise Failure("\n\n".join(failures))


# Instructions a 386 lacks (486 and later), or that a loader never needs.
NOT_386 = re.compile(
    r"\s(cmov\w+|cmpxchg\w*|xadd\w?|bswap\w?|invlpg|invd|wbinvd|cpuid|rdtsc|"
    r"rdmsr|wrmsr|sysenter|sysexit|nop[lw]|fu?comi\w*|rdpmc|fxsave|fxrstor)\s")


def test_loader_runs_on_a_386(m):
    # No emulator here has a 386, so the loader's instructions are read
    # instead: the kernel can only refuse a CPU the loader ran on.
    dis = subprocess.run(["objdump", "-d", "--no-show-raw-insn", m.loader],
                         capture_output=True, text=True, check=True).stdout
    if " <loader_main>:" not in dis:
        raise Failure("no loader code in %s" % m.loader)
    bad = [l.strip() for l in dis.splitlines() if NOT_386.search(l + " ")
           or "%cr4" in l]
    if bad:
        raise Failure("the loader uses instructions a 386 lacks:\n" +
                             "\n".join(bad[:20]))


if __name__ == "__main__":
    main([test_models, test_loader_runs_on_a_386])
