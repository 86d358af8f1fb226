#!/usr/bin/env python3
"""Boots the kernel under QEMU and watches its serial console.

As a program it boots the default set-up with the console on the terminal:
    tools/qemu_run.py [--kernel K] [--loader L] [--append "args"] [--module F]...
As a module it gives the system tests `boot()`, which ends on a marker, a
panic, QEMU's exit or a time-out, and returns what the console showed.

KVM is used when /dev/kvm is usable, plain emulation otherwise.
"""
import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BUILD = os.path.join(TOP, "build", "default")
# A processor model with the features the kernel reads (PSE, PGE, TSC,
# CPUID leaves 0 and 1); named so both accelerators present the same one.
CPU_MODEL = "pentium3"
MEMORY_MB = 128
DEBUG_EXIT = ["-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
# A self-test writes 0x10 (passed) or 0x11 (failed) to the debug-exit port.
EXIT_PASSED = (0x10 << 1) | 1
EXIT_FAILED = (0x11 << 1) | 1
PANIC = re.compile(r"^panic: .*$", re.M)


def kvm_usable():
    return os.access("/dev/kvm", os.R_OK | os.W_OK)


def machine_command(qemu, accel=None, memory_mb=MEMORY_MB):
    """The emulated machine, the same for our kernel and for the Linux
    comparator guest (tools/linux_guest.py), so their figures compare."""
    accel = accel or ("kvm" if kvm_usable() else "tcg")
    return [qemu, "-M", "pc", "-accel", accel, "-cpu", CPU_MODEL,
            "-m", str(memory_mb), "-display", "none", "-no-reboot",
            "-serial", "stdio", "-monitor", "none"] + DEBUG_EXIT


def default_root(kernel, append, modules):
    """The root file system image built beside the kernel, for a boot that
    names no modules of its own and runs no self-tests (a self-test boot
    runs its tests in place of the first program)."""
    if modules or re.search(r"(^|\s)selftest=", append):
        return []
    image = os.path.join(os.path.dirname(os.path.abspath(kernel)), "root.img")
    return [image] if os.path.exists(image) else []


def qemu_command(qemu, loader, kernel, append="", modules=(), accel=None,
                 memory_mb=MEMORY_MB, extra=()):
    modules = list(modules) or default_root(kernel, append, modules)
    initrd = ",".join([kernel] + modules)
    cmd = machine_command(qemu, accel, memory_mb) + [
        "-kernel", loader, "-initrd", initrd]
    if append:
        cmd += ["-append", append]
    # No network unless a test asks for one: the machine's default NIC
    # would otherwise join every boot with host networking behind it.
    if not any(a in ("-netdev", "-nic", "-net") for a in extra):
        cmd += ["-nic", "none"]
    return cmd + list(extra)


class Result:
    def __init__(self, output, reason, status, elapsed, command):
        self.output = output      # console text, "\r" removed
        self.reason = reason      # "marker", "panic", "exit", "timeout"
        self.status = status      # QEMU's exit status, or None
        self.elapsed = elapsed
        self.command = command

    def report(self):
        return ("QEMU ended by %s (status %s) after %.1fs\ncommand: %s\n"
                "---- console ----\n%s\n---- end ----" % (
                    self.reason, self.status, self.elapsed,
                    " ".join(self.command), self.output))


def boot(qemu, loader, kernel, append="", modules=(), marker=None,
         timeout=60, accel=None, memory_mb=MEMORY_MB, extra=(),
         stop_on_panic=True):
    """Boots and reads the console until `marker` (a regular expression)
    appears, a panic is printed (unless stop_on_panic is false, for tests
    that follow the panic to its end), QEMU exits, or `timeout` seconds
    pass."""
    cmd = qemu_command(qemu, loader, kernel, append, modules, accel,
                       memory_mb, extra)
    return watch(cmd, marker, timeout, stop_on_panic)


def watch(cmd, marker=None, timeout=60, stop_on_panic=True):
    """Runs a QEMU command line and reads its console as boot() does."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = b""
    reason = None
    marker_re = re.compile(marker, re.M) if marker else None
    fd = proc.stdout.fileno()
    try:
        while True:
            left = timeout - (time.monotonic() - start)
            if left <= 0:
                reason = "timeout"
                break
            ready, _, _ = select.select([fd], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    reason = "exit"
                    break
                out += chunk
                text = out.decode("latin-1").replace("\r", "")
                if marker_re and marker_re.search(text):
                    reason = "marker"
                    # A guest that ends itself right after the marker
                    # still reports its status.
                    try:
                        proc.wait(timeout=2)
                    except subprocess.TimeoutExpired:
                        pass
                    break
                if stop_on_panic and PANIC.search(text):
                    # Let the rest of the report arrive.
                    time.sleep(0.3)
                    try:
                        while select.select([fd], [], [], 0.1)[0]:
                            chunk = os.read(fd, 65536)
                            if not chunk:
                                break
                            out += chunk
                    except OSError:
                        pass
                    reason = "panic"
                    break
            elif proc.poll() is not None:
                reason = "exit"
                break
    finally:
        if proc.poll() is None:
            proc.kill()
        status = proc.wait()
    text = out.decode("latin-1").replace("\r", "")
    return Result(text, reason, status, time.monotonic() - start, cmd)


class Session:
    """A running machine the test talks to over its console: send() types,
    expect() waits for a regular expression in what the console printed
    since the last match. With reboot=True a reset restarts the machine
    instead of ending QEMU."""

    def __init__(self, qemu, loader, kernel, append="", modules=(), accel=None,
                 memory_mb=MEMORY_MB, extra=(), reboot=False):
        cmd = qemu_command(qemu, loader, kernel, append, modules, accel,
                           memory_mb, extra)
        if reboot:
            cmd.remove("-no-reboot")
        self.command = cmd
        self.start = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.out = b""
        self.pos = 0

    @property
    def output(self):
        return self.out.decode("latin-1").replace("\r", "")

    def _read(self, wait):
        fd = self.proc.stdout.fileno()
        ready, _, _ = select.select([fd], [], [], wait)
        if not ready:
            return True
        chunk = os.read(fd, 65536)
        if not chunk:
            return False
        self.out += chunk
        return True

    def expect(self, pattern, timeout=60):
        """Returns the match, or None after `timeout` seconds or QEMU's end."""
        pat = re.compile(pattern, re.M)
        end = time.monotonic() + timeout
        while True:
            text = self.output
            m = pat.search(text, self.pos)
            if m:
                self.pos = m.end()
                return m
            left = end - time.monotonic()
            if left <= 0 or not self._read(min(left, 0.5)):
                return None

    def send(self, text, delay=0.02):
        """Types text, a character at a time (the console is polled)."""
        for ch in text.encode("latin-1"):
            self.proc.stdin.write(bytes([ch]))
            self.proc.stdin.flush()
            time.sleep(delay)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        return Result(self.output, "closed", self.proc.returncode,
                      time.monotonic() - self.start, self.command)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kernel", default=os.path.join(DEFAULT_BUILD, "kernel"))
    ap.add_argument("--loader", default=os.path.join(DEFAULT_BUILD, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386") or "qemu-system-i386")
    ap.add_argument("--append", default="", help="boot flags and name=value variables")
    ap.add_argument("--module", action="append", default=[], help="further module files")
    ap.add_argument("--accel", choices=["kvm", "tcg"], help="default: kvm when usable")
    ap.add_argument("--memory", type=int, default=MEMORY_MB, help="MiB")
    args = ap.parse_args()
    for f in [args.kernel, args.loader]:
        if not os.path.exists(f):
            sys.exit("qemu_run: %s is missing: build first (cmake --preset default && "
                     "cmake --build --preset default)" % f)
    cmd = qemu_command(args.qemu, args.loader, args.kernel, args.append,
                       args.module, args.accel, args.memory)
    print("qemu_run: %s\n(quit with Ctrl-C)" % " ".join(cmd), file=sys.stderr)
    try:
        os.execvp(cmd[0], cmd)
    except OSError as e:
        sys.exit("qemu_run: %s" % e)


if __name__ == "__main__":
    main()
