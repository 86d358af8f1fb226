#!/usr/bin/env python3
"""The interactive debugger over the serial console: entered by the boot
flag, by the console break sequence and by a panic; a table of commands
and what each must print; breakpoints and continuing."""
import os
import re
import shutil
from systest import main, Failure, built, user_program, ffs_image
import qemu_run

PROMPT = r"db>"
PROC0_INIT = "_ZN6kernel10proc0_initEPv"


def session(m, append):
    return qemu_run.Session(m.qemu, m.loader, m.kernel, append=append)


def expect(s, pattern, what, timeout=60):
    if s.expect(pattern, timeout) is None:
        r = s.close()
        raise Failure("%s: %r not seen\n%s" % (what, pattern, r.report()))


def run(s, command, pattern=None):
    s.send(command + "\r")
    if pattern is not None:
        expect(s, pattern, "command %r" % command)
    expect(s, PROMPT, "prompt after %r" % command)


# (command, what its output must contain)
COMMANDS = [
    ("show registers", r"^eip\s+0xc0[0-9a-f]+\s+_ZN6kernel23kdb_cpu_trap_breakpointEv\+0x1$"),
    ("bt", r"^Tracing pid 0 tid 0 td 0x[0-9a-f]+\n_ZN6kernel23kdb_cpu_trap_breakpointEv\(\) at "),
    ("x/i $eip", r":\s+ret$"),
    ("print 0x10 # 0t6", r"^\s+12$"),
    ("p/d 1 << 0t33", r"^\s+2$"),
    ("p 7 / 0", r"^Divide by 0$"),
    ("wa", r"^Ambiguous$"),
    ("frobnicate", r"^No such command$"),
    ("help", r"DDB Quick Help(.|\n)*watchdog"),
    ("show", r"^all\s+registers\s+breaks\s+threads\s+files\s+uma\s+malloc\s+msgbuf\s+allpcpu\s+pcpu\s+"
             r"watches\s+intrcnt\s+irqs\s+intr\s+idt"),
    ("x/x " + PROC0_INIT, PROC0_INIT + r":\s+[0-9a-f]+"),
    ("set $radix = 0t10", None),
    ("p/r 0x64", r"^\s+100$"),
    ("set $radix = 0x10", None),
    ("hwatch 0xc0400000,6", None),
    ("show watches", r"No watchpoints set(.|\n)*  0      enabled\s+write    4  0xc0400000\n"
                     r"  1      enabled\s+write    2  0xc0400004\n  2      disabled"),
    ("dhwatch 0xc0400000,8", None),
    ("show breaks", r"^No breakpoints set$"),
    ("break " + PROC0_INIT, None),
    ("show breaks", r"^\s+Map\s+Count\s+Address\n\*[0-9a-f]{8}\s+1\s+" + PROC0_INIT),
    ("break " + PROC0_INIT, r"^Already set\.$"),
    ("show pcpu 12", r"^CPU 12 not found$"),
    ("show allpcpu", r"^Current CPU: 0\n\ncpuid        = 0\n"),
    ("set $lines = 0", None),	# whole listings without the pager's stops
    ("show idt", r"^  0\s+Xdiv\n  1\s+Xdbg\n  2\s+Xnmi\n  3\s+Xbpt\n"),
]

# Once the system runs: the interrupt sources, events and counters.
INTERRUPT_VIEWS = [
    ("show irqs", r"^irq0: clk \(no thread\)$"),
    ("show irqs/v", r"^irq0: clk \(no thread\)\n\s+clk\s+CLK  \S*clkintr\S*\(0\) \{FAST\}$"),
    ("show intr", r"^irq0: clk \(no thread\)\n(.|\n)*^swi6: vm \(pid \d+\) \{SOFT\}$"),
    ("show intrcnt", r"^irq0: clk\s+[1-9]\d*\n(irq[1-3]: .*\n)*irq4: sio0\s+[1-9]\d*$"),
]

# At the breakpoint in proc0_init, after the allocators have started.
AT_BREAKPOINT = [
    ("show msgbuf", r"^msgbufp = 0x[0-9a-f]+\nmagic = 63062, size = \d+, r= \d+, w = \d+, "
                    r"ptr = 0x[0-9a-f]+, cksum= \d+\n(.|\n)*^real memory  = "),
    ("show malloc", r"^\s+Type\s+Allocs\s+Frees\s+Used\n(.|\n)*^\s+temp\s+\d+\s+\d+\s+\d+$"),
    ("show uma", r"^\s+Zone\s+Allocs\s+Frees\s+Used\s+Cache\n"
                 r"(.|\n)*^\s+UMA Kegs\s+\d+\s+\d+\s+\d+\s+\d+$"),
    ("show pcpu", r"^cpuid        = 0\ncurthread    = 0x[0-9a-f]+: pid 0 \"[^\"]*\"\n"
                  r"curpcb       = 0x[0-9a-f]+\n(.|\n)*^APIC ID      = \d+\ncurrentldt   = 0x"),
]


def test_commands_at_boot_and_a_breakpoint(m):
    s = session(m, "-d")
    expect(s, r"KDB: enter: Boot flags requested debugger", "entry by the boot flag")
    expect(s, r"Stopped at\s+_ZN6kernel23kdb_cpu_trap_breakpointEv\+0x1:\s+ret", "stop line")
    expect(s, PROMPT, "first prompt")
    for command, pattern in COMMANDS:
        run(s, command, pattern)
    # Continue to the breakpoint, step once, then go on for good.
    s.send("c\r")
    expect(s, r"Breakpoint at\s+" + PROC0_INIT + r":\s+push", "the breakpoint stops")
    expect(s, PROMPT, "prompt at the breakpoint")
    run(s, "bt", r"^" + PROC0_INIT + r"\(.*\) at " + PROC0_INIT + r"\n_?mi_startup\(")
    for command, pattern in AT_BREAKPOINT:
        run(s, command, pattern)
    s.send("s\r")
    expect(s, r"Stopped at\s+" + PROC0_INIT + r"\+0x1:", "one step")
    expect(s, PROMPT, "prompt after the step")
    run(s, "delete " + PROC0_INIT)
    s.send("c\r")
    expect(s, r"Timecounters tick every", "the boot goes on")
    s.close()


def test_break_sequence_enters_and_continue_resumes(m):
    # /sbin/init stays up (the default path's /sbin/preinit halts).
    s = session(m, "init_path=/sbin/init")
    expect(s, r"Timecounters tick every", "boot")
    # Process 1 opens the console port and resets its receive FIFO; a
    # sequence typed across that moment can lose its first key, so both
    # entries are made once the port is the terminal's.
    expect(s, r"init: /sbin/init started as pid 1", "process 1 on the console", timeout=120)
    for entry in range(2):
        s.send("\r~\x02")
        expect(s, r"KDB: enter: Break sequence on console", "entry by the break sequence")
        expect(s, PROMPT, "prompt")
        # The interrupt list (with the keyboard and the mouse) and the
        # process list outgrow one page.
        run(s, "set $lines = 0")
        if entry == 0:
            for command, pattern in INTERRUPT_VIEWS:
                run(s, command, pattern)
        run(s, "show threads", r"^\s+\d+ \(0x[0-9a-f]+\)")
        run(s, "ps", r"^  pid   proc     uid  ppid  pgrp  flag   stat  wmesg    wchan  cmd\n"
                     r"(\s+\d+ [0-9a-f]{8} .*\n)+\s+0 [0-9a-f]{8} .* swapper$")
        s.send("c\r")
    s.close()


def test_panic_enters_debugger_and_reboots_on_continue(m):
    s = session(m, "selftest=panic")
    expect(s, r"^panic: selftest panic 42$", "the panic")
    expect(s, r"KDB: enter: panic", "the debugger on panic")
    expect(s, PROMPT, "prompt")
    run(s, "bt", r"_ZN6kernel6vpanicEPKcPc\(")
    s.send("c\r")
    # The reboot waits out its 15-second countdown first.
    expect(s, r"Rebooting\.\.\.", "reboot after the debugger", timeout=120)
    s.close()


def test_module_symbols_at_a_panic_in_a_module(m):
    # The kernel linker's table: a preloaded module's functions by address
    # in the trace and by name in expressions, the kernel's beside them.
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="selftest=kldpanic",
                         modules=[built(m, "modules", "kldtest_a.ko")])
    expect(s, r"^panic: kldtest_a panic 42$", "the panic in the module")
    expect(s, PROMPT, "prompt")
    run(s, "set $lines = 0")
    run(s, "bt", r"^kldtest_a_panic\(.*\) at kldtest_a_panic\+0x[0-9a-f]+\n"
                 r"\w*kld_panic_selftest\w*\(.*\) at \w*kld_panic_selftest\w*\+")
    # The instruction reads the module's own data, named too.
    run(s, "x/i kldtest_a_answer", r"^kldtest_a_answer:\s+movl\s+\S*answer")
    run(s, "x/i kld:kldtest_a_panic", r"^kldtest_a_panic:\s+\w+")
    run(s, "x/i kld:" + PROC0_INIT, r"^" + PROC0_INIT + r":\s+push")
    s.close()


def uidhold_root(m):
    tree = os.path.join(m.tmp, "uidhold-tree")
    for d in ("sbin", "dev"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    shutil.copy(user_program(m, "uidhold"), os.path.join(tree, "sbin", "uidhold"))
    os.chmod(os.path.join(tree, "sbin", "uidhold"), 0o555)
    return ffs_image(m, tree, "uidhold.img")


def test_ps_shows_each_process_real_user(m):
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/uidhold",
                         modules=[uidhold_root(m)])
    expect(s, r"^uidhold: pid (\d+) real 1001 effective 1002$", "the other user's process",
           timeout=120)
    pid = int(re.search(r"^uidhold: pid (\d+) real", s.output, re.M).group(1))
    s.send("\r~\x02")
    expect(s, r"KDB: enter: Break sequence on console", "entry by the break sequence")
    expect(s, PROMPT, "prompt")
    run(s, "set $lines = 0")
    # The real user, not the effective one; process 1 and the kernel's
    # own processes stay root's.
    run(s, "ps", r"^\s*%d [0-9a-f]{8} 1001 \s*1 (.|\n)*^\s+1 [0-9a-f]{8}\s+0\s+0 " % pid)
    s.send("c\r")
    s.close()


if __name__ == "__main__":
    main([test_commands_at_boot_and_a_breakpoint,
          test_break_sequence_enters_and_continue_resumes,
          test_panic_enters_debugger_and_reboots_on_continue,
          test_module_symbols_at_a_panic_in_a_module,
          test_ps_shows_each_process_real_user])
