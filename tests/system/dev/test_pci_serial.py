#!/usr/bin/env python3
"""A 16550 on PCI (QEMU's pci-serial): the serial driver's PCI attachment
recognises it, moves it past the units the hints keep for the built-in
ports (sio0 to sio3 to sio4), and a user program talks through it: a line
it writes reaches the peer on the port's socket, and a line the peer sends
back is read through the port's interrupt."""
import socket
import time

from systest import main, Failure
from serial_guest import SerialGuest


def test_pci_serial_port(m):
    g = SerialGuest(m, "usioport")
    sock_path, proc, console = g.sock_path, g.proc, g.console

    def fail(what):
        raise Failure("%s\n%s" % (what, g.report()))

    def wait_console(line, timeout):
        if not g.wait_until(lambda: g.has_line(line), timeout):
            fail("missing console line %r" % line)

    try:
        # QEMU makes the port's socket as it starts, later on a loaded host.
        peer = None
        end = time.time() + 60
        while peer is None and time.time() < end and proc.poll() is None:
            try:
                peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                peer.connect(sock_path)
            except OSError:
                peer.close()
                peer = None
                time.sleep(0.1)
        if peer is None:
            fail("the port's socket never appeared")
        peer.settimeout(1.0)
        wait_console("usioport: wrote 24", 240)
        got = b""

        def peer_reads(line, got):
            """What the peer has read once `line` came, within a bound."""
            end = time.time() + 30
            while line not in got and time.time() < end:
                try:
                    chunk = peer.recv(4096)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                got += chunk
            return got

        got = peer_reads(b"hello from the pci port\r\n", got)
        if b"hello from the pci port\r\n" not in got:
            fail("the peer received %r" % got)
        peer.sendall(b"answer from the peer\n")
        wait_console("usioport: read \"answer from the peer\"", 60)
        # Each close returns once its output has gone; a line marked busy
        # with nothing to send held the close for kern.drainwait (300 s).
        wait_console("usioport: close 0", 60)
        wait_console("usioport: reopened, close 0", 60)
        got = peer_reads(b"again from the pci port\r\n", got)
        if b"again from the pci port\r\n" not in got:
            fail("the reopened port's line did not reach the peer: %r" % got)
        wait_console("usioport: done, 0 failed", 60)
        text = console().splitlines()
        for want in ("sio0: <QEMU PCI 16550A> port 0xc010-0xc017 irq 11 at device 3.0 on pci0",
                     "sio0: moving to sio4",
                     "sio4: type 16550A",
                     "sio0 at port 0x3f8-0x3ff irq 4 flags 0x90 on isa0",
                     "usioport: read \"answer from the peer\""):
            if want not in text:
                fail("missing %r" % want)
        if any("panic" in l for l in text):
            fail("panic")
        # The moved port's sysctl node moved with it, so the ISA sio0 gets
        # its own.
        if any("can't re-use a leaf" in l for l in text):
            fail("a sysctl node was left at the old unit")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_pci_serial_port])
