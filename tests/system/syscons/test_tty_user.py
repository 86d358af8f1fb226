#!/usr/bin/env python3
"""The serial console typed at from outside as a person would, with a
shell-like user program on it: QEMU's serial port is this process's
pseudo-terminal, driven by pexpect, and /sbin/ush (process 1, on a UFS2
root made by makefs) reads command lines from /dev/console. The test
checks echo and the erase, word-erase and kill characters, that ^C kills
the foreground child by SIGINT while the shell lives on, that ^C at the
shell's own prompt only drops the line, and that ^S holds output and ^Q
releases it."""
import pexpect
from systest import main, Failure
from vfs.test_fifo import root_with_program
from syscons.test_tty import close, expect
import qemu_run


def spawn(m, append, modules):
    cmd = qemu_run.qemu_command(m.qemu, m.loader, m.kernel, append=append,
                                modules=modules)
    # Interrupt characters go to the guest, not to QEMU.
    at = cmd.index("-serial")
    cmd[at:at + 2] = ["-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con"]
    return pexpect.spawn(cmd[0], cmd[1:], timeout=120, encoding="latin-1")


def quiet_for(child, text, seconds):
    """True when text does not appear within seconds."""
    try:
        child.expect_exact(text, timeout=seconds)
        return False
    except pexpect.TIMEOUT:
        return True


def test_shell_on_the_serial_console(m):
    child = spawn(m, "init_path=/sbin/ush", [root_with_program(m, "ush")])
    try:
        expect(child, "ush: ready, controlling terminal 0", "shell start", 180)
        expect(child, "ush> ", "first prompt")

        # (typed, what the terminal echoes, what the shell answers)
        lines = [
            ("say abc\x7fd\r", "say abc\b \bd\r\n", "ush: said abd"),
            ("say one two\x17three\r", "say one two\b \b\b \b\b \bthree\r\n",
             "ush: said one three"),
            ("say gone\x15say kept\r", None, "ush: said kept"),
            ("frobnicate\r", "frobnicate\r\n", "ush: unknown command"),
        ]
        for typed, echo, answer in lines:
            child.send(typed)
            if echo is not None:
                expect(child, echo, "echo of %r" % typed)
            expect(child, answer + "\r\n", "answer to %r" % typed)
            expect(child, "ush> ", "prompt after %r" % typed)

        # ^C with the child in the foreground: the child dies by SIGINT,
        # the shell takes the terminal back and goes on.
        child.send("fg\r")
        expect(child, "ush: child ", "child start")
        expect(child, " running\r\n", "child running")
        child.send("\x03")
        expect(child, "^C", "interrupt echo")
        expect(child, "ush: child ended status 0 signal 2; foreground is the shell 1\r\n",
               "child killed by SIGINT")
        expect(child, "ush> ", "prompt after the child")

        # ^C at the shell's prompt drops the typed line; the shell ignores
        # the signal and answers the next line.
        child.send("say lost\x03")
        expect(child, "^C", "interrupt echo at the prompt")
        child.send("say still here\r")
        expect(child, "ush: said still here\r\n", "shell survives ^C")
        expect(child, "ush> ", "prompt after ^C")

        # ^S holds output, ^Q lets it go. ^S follows the line at once, so
        # that it is in before the answer (two seconds after the line)
        # however slowly the echo would come back; any later key would let
        # output go again.
        child.send("later\r\x13")
        expect(child, "later", "echo before the stop")
        if not quiet_for(child, "ush: later done", 6):
            raise Failure("output went on after ^S")
        child.send("\x11")
        expect(child, "ush: later done\r\n", "output after ^Q")
        expect(child, "ush> ", "prompt after ^Q")

        child.send("quit\r")
        expect(child, "ush: bye", "quit")
    finally:
        close(child)


if __name__ == "__main__":
    main([test_shell_on_the_serial_console])
