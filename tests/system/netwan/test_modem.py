#!/usr/bin/env python3
"""The modem device over a serial line: a user program sets the modem line
discipline on QEMU's PCI serial port, whose socket the modem simulator
(modem_sim.py) holds, and "umd0" appears. Through the routing socket the
program enables it: the kernel sends the default init string with its
fixed tail and, on "OK", asks for the identification. Given a dial string
as the modem daemon gives it and asked for dial-out, the kernel dials it;
asked for no call after "CONNECT", it hangs up. A raw command goes out as
written and its over-long answer is taken without harm; a reset sends
the reset command and, on "OK", the init string again. The dial string
never reaches the console."""

from systest import main, Failure
from serial_guest import SerialGuest
import modem_sim

INIT = "AT S7=45 S0=0 V1 X4 &C1 E0 Q0 &Q8 %C0 S2=43S3=13S4=10E0V1"
DIAL = "5551234"


def test_modem_on_a_serial_line(m):
    g = SerialGuest(m, "umodem", stdin=True)
    console = g.console
    modem = None

    def fail(what):
        sent = modem.lines if modem is not None else []
        raise Failure("%s\nmodem was sent: %r\n%s" % (what, sent, g.report()))

    def wait_console(line, timeout=240):
        if not g.wait_until(lambda: g.has_line(line), timeout):
            fail("missing console line %r" % line)

    def modem_hears(line, count=1):
        if not modem.wait_line(line, count):
            fail("the modem never got %r" % line)

    def cue(phase):
        wait_console("umodem: waiting for %s" % phase)
        g.send(b"g\n")

    try:
        try:
            modem = modem_sim.Modem(g.sock_path)
        except OSError as e:
            fail(str(e))
        for step in ("modem line open", "modem line at 115200", "modem line discipline set", "routing socket open",
                     "umd0 has an index", "umd0 enabled"):
            wait_console("umodem: %s ok" % step)
        modem_hears(INIT)
        modem_hears("ATI3")
        cue("dial")
        wait_console("umodem: dial-out asked ok")
        modem_hears("ATDT" + DIAL)
        cue("hangup")
        modem_hears("+++ATH")
        cue("command")
        modem_hears("ATI0")
        cue("reset")
        modem_hears("+++ATH&W1Z0")
        modem_hears(INIT, 2)
        cue("close")
        wait_console("umodem: modem line closed ok")
        wait_console("umodem: done, 0 failed")
        text = console()
        if "panic" in text:
            fail("panic")
        if DIAL in text:
            fail("the dial string reached the console")
        if modem.lines.count("ATDT" + DIAL) != 1:
            fail("the modem was dialled %d times" % modem.lines.count("ATDT" + DIAL))
    finally:
        if modem is not None:
            modem.close()
        g.stop()


if __name__ == "__main__":
    main([test_modem_on_a_serial_line])
