"""A Hayes-style modem for the system tests, on the stream socket of a
QEMU serial port: it reads command lines (ended by CR or LF; a leading
"+++" escape is taken off), keeps every line it was sent, and answers by
script: "ATI3" with an identification, "ATI0" with an over-long line
and then "OK", "ATD..." with "CONNECT <speed>", anything else with "OK"
(result codes verbose, no echo, as the kernel's init string asks).
Answers go out at about the line rate of a modem. By script it also
sends a result of its own ("RING") and connects: after "CONNECT" the
line carries data, every byte from the kernel handed to the far end's
function and the far end's bytes written to the kernel."""
import socket
import threading
import time

IDENT = "SimModem 56K V.90"


class Modem:
    def __init__(self, path, speed=33600, timeout=60):
        self.speed = speed
        self.lines = []
        self.lock = threading.Condition()
        self.sock = None
        self.far_end = None       # set once connected: takes the kernel's bytes
        end = time.time() + timeout
        while self.sock is None and time.time() < end:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                self.sock = s
            except OSError:
                s.close()
                time.sleep(0.1)
        if self.sock is None:
            raise OSError("the modem's socket never appeared: %s" % path)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _answer(self, line):
        cmd = line[3:] if line.startswith("+++") else line
        up = cmd.upper()
        if up == "ATI3":
            return "\r\n%s\r\n\r\nOK\r\n" % IDENT
        if up == "ATI0":
            # Longer than the kernel's response buffer, then the result.
            return "\r\n" + "9" * 300 + "\r\n\r\nOK\r\n"
        if up.startswith("ATD"):
            return "\r\nCONNECT %d\r\n" % self.speed
        return "\r\nOK\r\n"

    def _run(self):
        pending = b""
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                return
            if not data:
                return
            if self.far_end is not None:
                self.far_end(data)
                continue
            pending += data
            while True:
                cut = [i for i in (pending.find(b"\r"), pending.find(b"\n")) if i >= 0]
                if not cut:
                    break
                i = min(cut)
                line = pending[:i].decode("latin-1").strip()
                pending = pending[i + 1:]
                if not line:
                    continue
                with self.lock:
                    self.lines.append(line)
                    self.lock.notify_all()
                if not self._send(self._answer(line).encode("latin-1")):
                    return

    def _send(self, data):
        """Sends at about a modem line's rate (115200 bit/s): QEMU's port
        takes a socket's burst at once, faster than any line carries it."""
        for at in range(0, len(data), 16):
            try:
                self.sock.sendall(data[at:at + 16])
            except OSError:
                return False
            time.sleep(0.002)
        return True

    def result(self, text):
        """An unsolicited result line, as "RING"."""
        return self._send(("\r\n%s\r\n" % text).encode("latin-1"))

    def connect(self, far_end):
        """Answers: "CONNECT <speed>", then the line is the far end's, whose
        function takes every byte the kernel sends from now on."""
        self.far_end = far_end
        return self._send(("\r\nCONNECT %d\r\n" % self.speed).encode("latin-1"))

    def write(self, data):
        """The far end's bytes to the kernel, at the line's rate."""
        return self._send(data)

    def wait_line(self, line, count=1, timeout=120):
        """Whether the modem was sent LINE COUNT times within the bound."""
        end = time.time() + timeout
        with self.lock:
            while self.lines.count(line) < count:
                left = end - time.time()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return True

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
