"""Our kernel with QEMU's 16550 on PCI (pci-serial) whose line is a Unix
socket in the test's folder, booted with a user program as init; the
console is read as it comes, and the test waits for whole lines of it."""
import os
import subprocess
import threading
import time

import qemu_run
from vfs.test_fifo import root_with_program


class SerialGuest:
    """The running guest: PROGRAM as /sbin/PROGRAM and init, the line's
    socket at sock_path. With stdin the test may write to the console
    (cue); append and files go to the boot line and the root image."""

    def __init__(self, m, program, append="", files=(), stdin=False):
        self.sock_path = os.path.join(m.tmp, "%s-serial-%d.sock" % (program, os.getpid()))
        self.cmd = qemu_run.qemu_command(
            m.qemu, m.loader, m.kernel,
            append=("init_path=/sbin/%s %s" % (program, append)).strip(),
            modules=[root_with_program(m, program, files=list(files))],
            extra=["-chardev", "socket,id=line0,path=%s,server=on,wait=off" % self.sock_path,
                   "-device", "pci-serial,chardev=line0"])
        self.proc = subprocess.Popen(self.cmd,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.out = []
        threading.Thread(target=lambda: self.out.extend(iter(self.proc.stdout.readline, b"")),
                         daemon=True).start()

    def console(self):
        return b"".join(self.out).decode("latin-1").replace("\r", "")

    def report(self):
        """The command and the console, for a failure's message."""
        return "command: %s\n---- console ----\n%s---- end ----" % (" ".join(self.cmd),
                                                                      self.console())

    def wait_until(self, found, timeout, each=None):
        """Whether found() held within timeout seconds, each() called
        between the looks; False at once when QEMU has ended."""
        end = time.time() + timeout
        while time.time() < end:
            if each is not None:
                each()
            if found():
                return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.2)
        return False

    def has_line(self, line):
        return line in self.console().splitlines()

    def send(self, text):
        """Writes text to the console (a guest started with stdin)."""
        self.proc.stdin.write(text)
        self.proc.stdin.flush()

    def stop(self):
        self.proc.kill()
        self.proc.wait()
