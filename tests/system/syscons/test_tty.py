#!/usr/bin/env python3
"""The serial console's terminal, typed at from outside as a person would:
QEMU's serial port is this process's pseudo-terminal, driven by pexpect.
A kernel process reads lines from "ttyd0" and answers each one through
the terminal; the test checks echo and erase, that the interrupt
character flushes the line and signals the foreground group, and that
the stop and start characters hold and release output."""
import re
import signal
import time
import pexpect
from systest import main, Failure
import qemu_run


def spawn(m, append):
    cmd = qemu_run.qemu_command(m.qemu, m.loader, m.kernel, append=append)
    # Interrupt characters go to the guest, not to QEMU.
    at = cmd.index("-serial")
    cmd[at:at + 2] = ["-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con"]
    return pexpect.spawn(cmd[0], cmd[1:], timeout=60, encoding="latin-1")


def expect(child, text, what, timeout=60):
    """Waits for text; a line end may come as CR NL or with QEMU's own CR."""
    pattern = re.escape(text).replace(re.escape("\r\n"), "\r+\n")
    try:
        child.expect(pattern, timeout=timeout)
    except (pexpect.TIMEOUT, pexpect.EOF):
        raise Failure("%s: %r not seen\n---- console ----\n%s" %
                      (what, text, child.before))


def close(child, seconds=30):
    """Ends the emulator. pexpect gives a killed child a tenth of a second
    to go, which an emulator on a loaded host can outlast; it is waited for
    here first."""
    if child.isalive():
        child.kill(signal.SIGKILL)
        deadline = time.monotonic() + seconds
        while child.isalive() and time.monotonic() < deadline:
            time.sleep(0.1)
    child.close(force=True)


def test_typing_at_the_console_terminal(m):
    child = spawn(m, "selftest=tty")
    try:
        expect(child, "selftest: tty open ttyd0 0", "open")
        expect(child, "selftest: tty ready", "ready")

        # Echo, and erase with delete: the rubbed-out character is gone.
        child.send("abc\x7fd\r")
        expect(child, "abc\b \bd\r\n", "echo with erase")
        expect(child, "tty says abd\r\n", "erased line")

        # Interrupt: echoed, the line is dropped, SIGINT is posted.
        child.send("xyz\x03")
        expect(child, "^C", "interrupt echo")
        child.send("ok\r")
        expect(child, "tty says ok after SIGINT\r\n", "interrupt")

        # Stop output, then start it again. The stop character follows the
        # line at once, so that it is in before the reply (two seconds after
        # the line) however slowly the echo would come back; any later
        # character would start output again.
        child.send("slow\r\x13")
        expect(child, "slow", "echo before stop")
        try:
            child.expect_exact("tty says slow", timeout=5)
            raise Failure("output went on after the stop character")
        except pexpect.TIMEOUT:
            pass
        child.send("\x11")
        expect(child, "tty says slow\r\n", "output after the start character")

        child.send("quit\r")
        expect(child, "selftest: tty closed 0", "close")
        expect(child, "selftest: done", "end")
        child.expect(pexpect.EOF, timeout=30)
    finally:
        close(child)
    if child.exitstatus != qemu_run.EXIT_PASSED:
        raise Failure("QEMU ended with %r, not the self-test's pass status" %
                      (child.exitstatus,))


if __name__ == "__main__":
    main([test_typing_at_the_console_terminal])
