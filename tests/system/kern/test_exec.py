#!/usr/bin/env python3
"""User mode and program execution: a kernel process forks children that
execute the preloaded user test program (and damaged copies of it, and
scripts) in user mode and waits for each; the program itself forks,
executes and waits through the system calls."""
from systest import main, check, lines_in_order, user_program
import qemu_run


def program(m):
    return user_program(m, "uexec")


def test_exec_cases(m):
    r = m.boot(append="selftest=exec", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines = r.output.splitlines()
    # The first program sees its arguments and environment.
    hello = [l for l in lines if l.startswith("uexec: pid ") and "[hello] [a b]" in l]
    check(len(hello) >= 1 and hello[0].endswith("[uexec] [hello] [a b] env[HOME=/] env[TERM=dumb]"),
          r, "arguments or environment of the executed program")
    lines_in_order(r, [
        "selftest: exec hello status 0x2a00 ok",
        # fork, exec with arguments and environment, wait, ECHILD after.
        "uexec: waited pid ok status 2a00",
        "uexec: wait again -1 errno 10",
        "selftest: exec forkexec status 0x700 ok",
        "uexec: vfork marker 1 status 2a00",
        "selftest: exec vfork status 0x800 ok",
        "uexec: many ok 1 nohang -1 errno 10",
        "selftest: exec many status 0x900 ok",
        "uexec: edges wait-options -1 errno 22 rfork-kernel -1 errno 22 rfork-self 0 child 500",
        "selftest: exec edges status 0xb00 ok",
        # Signals: a default-action death, caught with sigreturn back,
        # ignored, masked then unmasked, stop and continue with SIGCHLD, a
        # user fault caught on the alternate stack and one left uncaught.
        "uexec: sending myself SIGTERM",
        "selftest: exec sigterm status 0xf ok",
        "uexec: caught 1 mask-restored 1 ignored 1 held 1 pending 1 unmasked 1",
        "selftest: exec sigcaught status 0xc00 ok",
        "uexec: stop 117f continue 13 term f sigchld 1 2",
        "selftest: exec sigstop status 0xd00 ok",
        "uexec: fault signal 11 info-signo 11 on-altstack 1 ss-onstack 1",
        "selftest: exec sigsegv status 0xf00 ok",
        "selftest: exec sigsegv-default status 0xb ok",
        "uexec: fork copies actions 1 rfork shares them 1 child 2a00",
        "selftest: exec sigshare status 0x1000 ok",
        "uexec: after exec caught-reset 1 ignored-kept 1",
        "selftest: exec sigexec status 0x1100 ok",
        "uexec: resumed at the context's eip, handler calls 1",
        "selftest: exec sigresume status 0x1200 ok",
        # Waiting: sigsuspend ended by the interval timer, sigwait on a
        # signal to the group, sigtimedwait on one to the thread and
        # running out, and the clocks across it.
        "uexec: itimer 1 sigsuspend 1 group-sigwait 1 thread-sigtimedwait 1 timeout 1 clocks 1",
        "selftest: exec sigwait status 0x1300 ok",
        "uexec: big execve -1 errno 7",
        "selftest: exec e2big status 0x700 ok",
        "uexec: fault execve errno 14 14",
        "selftest: exec efault status 0xe00 ok",
        # The options after the interpreter form one argument.
        "selftest: exec script-arg status 0x400 ok",
        "selftest: exec script-noarg status 0x200 ok",
        "selftest: exec script-nested error 8",
        "selftest: exec script-nested status 0x800 ok",
        "selftest: exec interp-missing error 2",
        "selftest: exec interp-missing status 0x200 ok",
        "selftest: exec truncated error 8",
        "selftest: exec truncated status 0x800 ok",
        "selftest: exec machine error 8",
        "selftest: exec machine status 0x800 ok",
        "selftest: exec osabi-fallback status 0x2a00 ok",
        "selftest: exec osabi-refused error 8",
        "selftest: exec osabi-refused status 0x800 ok",
        "selftest: exec kernel-space error 8",
        "selftest: exec kernel-space status 0x800 ok",
        "selftest: exec wrap error 8",
        "selftest: exec wrap status 0x800 ok",
        "selftest: exec empty status 0x800 ok",
        "selftest: exec text status 0x800 ok",
        "selftest: exec absent status 0x200 ok",
        "selftest: exec no children 10 procs left 0",
        "selftest: exec finished",
    ])
    # The grandchild of a process that exited goes to process 0 (no init
    # runs in a self-test boot).
    check("uexec: orphan adopted by 0" in lines, r, "orphan reparenting")
    check(any(l.endswith("[/sbin/uexec] [-x -e] [/scripts/witharg] [one]") for l in lines),
          r, "script with an argument")
    check(any(l.endswith("[/sbin/uexec] [/scripts/noarg]") for l in lines),
          r, "script without an argument")


if __name__ == "__main__":
    main([test_exec_cases])
