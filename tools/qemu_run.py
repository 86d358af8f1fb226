#!/usr/bin/env python3
"""Boots the kernel under QEMU and watches its serial console.

As a program it boots the default set-up with the console on the terminal:
    tools/qemu_run.py [--kernel K] [--loader L] [--append "args"] [--module F]...
                      [--ports N] [--link-ports P,P,...]
The default set-up is a router: N e1000 ports (em0, em1, ...; 2 unless
--ports says otherwise, 0 for none) given their addresses at boot (see
ROUTER_PORTS), each on a link that tools/linux_guest.py --router joins.
As a module it gives the system tests `boot()`, which ends on a marker, a
panic, QEMU's exit or a time-out, and returns what the console showed.

The accelerator is KVM where /dev/kvm is usable and a probe image shows
that it runs a 32-bit paged guest (see choose_accel), QEMU's own emulation
(TCG) otherwise; KERN_ACCEL=kvm or =tcg, or --accel, forces either.
"""
import argparse
import contextlib
import fcntl
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BUILD = os.path.join(TOP, "build", "default")
# A processor model with the features the kernel reads (PSE, PGE, TSC,
# CPUID leaves 0 and 1); named so both accelerators present the same one.
# VME is off: KVM does not give it on every host (nested hypervisors mask
# it), and a model that differs between the accelerators would let a
# figure or a test depend on which one ran.
CPU_MODEL = "pentium3,vme=off"
ACCELS = ("kvm", "tcg")
# Forces the accelerator for every script and test: "kvm" or "tcg".
ACCEL_ENV = "KERN_ACCEL"
PROBE_SOURCE = os.path.join(TOP, "tools", "accel_probe.S")
# The probe writes 0x10 to the debug-exit port when paging came on.
PROBE_PASSED = (0x10 << 1) | 1
PROBE_TIMEOUT = 60
MEMORY_MB = 128
DEBUG_EXIT = ["-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
# A self-test writes 0x10 (passed) or 0x11 (failed) to the debug-exit port.
EXIT_PASSED = (0x10 << 1) | 1
EXIT_FAILED = (0x11 << 1) | 1
PANIC = re.compile(r"^panic: .*$", re.M)
# The counted mode: "1" boots every machine (ours and the Linux comparator)
# under TCG with the instruction counter driving the guest's clocks, so that
# a time measured inside the guest is a count of guest instructions and does
# not move with the host's load. Set by --counted; children follow it.
COUNTED_ENV = "KERN_COUNTED"
# One instruction is 2**0 ns of guest time; an idle guest jumps to its next
# timer at once (sleep=off) instead of waiting for the host's clock, and the
# RTC follows the same count from a fixed date: a guest that seeds anything
# from the date then does the same work in every run.
COUNTED_ARGS = ["-icount", "shift=0,sleep=off,align=off",
                "-rtc", "base=2020-01-01T00:00:00,clock=vm"]


# The default boot's ports. Port i is em<i>, given 10.0.<i+1>.1/24 by
# /bin/urouter (which /sbin/preinit runs when the loader variable
# urouter.0 is set), and is on a QEMU socket link: one Ethernet frame a UDP
# datagram on 127.0.0.1, the router listening on link port 2i and its
# peer (the Linux guest, 10.0.<i+1>.2/24) on link port 2i + 1. The
# default route goes through the peer on em0's link. The fixed link ports
# lie below the range the system picks for its own binds.
ROUTER_PORTS = 2
ROUTER_LINK_BASE = 21100
LOOPBACK = "127.0.0.1"
ROUTER_MAC = "52:54:00:52:00:%02x"
PEER_MAC = "52:54:00:4c:00:%02x"


def router_address(i):
    return "10.0.%d.1" % (i + 1)


def router_peer_address(i):
    return "10.0.%d.2" % (i + 1)


def router_link_ports(ports, base=ROUTER_LINK_BASE):
    """The default link ports of a router with `ports` ports."""
    return [base + k for k in range(2 * ports)]


def parse_link_ports(text):
    """--link-ports: an even number of UDP ports, two a router port."""
    try:
        ports = [int(p) for p in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError("expected numbers separated by commas")
    if len(ports) % 2 or not all(0 < p < 65536 for p in ports):
        raise argparse.ArgumentTypeError("expected two UDP ports for each router port")
    return ports


def router_append(ports):
    """The loader variables that name each port's address for /bin/urouter,
    and its default route: through the peer on em0's link."""
    words = ["urouter.%d=em%d,0,%s/24" % (i, i, router_address(i)) for i in range(ports)]
    if ports:
        words.append("urouter.route.0=0.0.0.0/0,%s" % router_peer_address(0))
    return " ".join(words)


def link_args(link_ports, router_side):
    """QEMU's e1000 devices on the links, from the router's side or from
    its peer's: one device a pair of link ports."""
    args = []
    for i in range(len(link_ports) // 2):
        ours, theirs = link_ports[2 * i], link_ports[2 * i + 1]
        local, remote = (ours, theirs) if router_side else (theirs, ours)
        mac = (ROUTER_MAC if router_side else PEER_MAC) % i
        args += ["-netdev", "socket,id=link%d,udp=%s:%d,localaddr=%s:%d"
                 % (i, LOOPBACK, remote, LOOPBACK, local),
                 "-device", "e1000,netdev=link%d,mac=%s" % (i, mac)]
    return args


def kvm_usable():
    return os.access("/dev/kvm", os.R_OK | os.W_OK)


def _boot_id():
    try:
        with open("/proc/sys/kernel/random/boot_id") as f:
            return f.read().strip()
    except OSError:
        return "unknown"


def _probe_kvm(qemu, work):
    """Boots the probe image under KVM; returns (passed, what it showed)."""
    image = os.path.join(work, "accel_probe")
    build = subprocess.run(
        ["gcc", "-m32", "-nostdlib", "-static", "-no-pie",
         "-Wl,-Ttext=0x100000", "-Wl,--build-id=none",
         "-Wl,--no-warn-rwx-segments", "-o", image, PROBE_SOURCE],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if build.returncode != 0:
        return False, "the probe image did not build: %s" % build.stdout.strip()
    cmd = [qemu, "-M", "pc", "-accel", "kvm", "-cpu", CPU_MODEL, "-m", "16",
           "-display", "none", "-no-reboot", "-serial", "stdio",
           "-monitor", "none", "-nic", "none", "-kernel", image] + DEBUG_EXIT
    r = watch(cmd, timeout=PROBE_TIMEOUT)
    said = " ".join(l.strip() for l in r.output.splitlines()
                    if l.startswith("accel-probe:")) or "nothing"
    if r.status == PROBE_PASSED:
        return True, said
    return False, "%s (QEMU %s, status %s)" % (said, r.reason, r.status)


def probe_kvm(qemu):
    """Whether KVM runs our kind of guest here, and why: the answer is kept
    per machine boot and QEMU binary, and found once under a lock, since
    every test process would otherwise probe on its first boot."""
    qemu = shutil.which(qemu) or qemu
    key = "%s %s %s" % (_boot_id(), os.path.realpath(qemu),
                        os.stat(PROBE_SOURCE).st_mtime_ns)
    cache = os.path.join(tempfile.gettempdir(), "kern-accel-%d.json" % os.getuid())
    with open(cache + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(cache) as f:
                known = json.load(f)
        except (OSError, ValueError):
            known = {}
        if key not in known:
            with tempfile.TemporaryDirectory(prefix="kern-accel-") as work:
                known[key] = _probe_kvm(qemu, work)
            with open(cache + ".new", "w") as f:
                json.dump(known, f)
            os.replace(cache + ".new", cache)
    passed, said = known[key]
    return passed, said


_chosen = {}


def choose_accel(qemu="qemu-system-i386"):
    """The accelerator and the reason for it: KERN_ACCEL when set, KVM when
    /dev/kvm is usable and the probe passes under it, TCG otherwise."""
    if counted():
        return "tcg", "counted mode (%s=1): %s" % (COUNTED_ENV, " ".join(COUNTED_ARGS))
    forced = os.environ.get(ACCEL_ENV, "")
    if forced:
        if forced not in ACCELS:
            sys.exit("qemu_run: %s=%s: expected one of %s" % (
                ACCEL_ENV, forced, ", ".join(ACCELS)))
        return forced, "forced by %s" % ACCEL_ENV
    if qemu not in _chosen:
        if not kvm_usable():
            _chosen[qemu] = ("tcg", "/dev/kvm is not usable")
        else:
            passed, said = probe_kvm(qemu)
            _chosen[qemu] = (("kvm", "the probe ran under KVM: " + said) if passed
                             else ("tcg", "KVM cannot run a 32-bit paged guest "
                                   "here: " + said))
    return _chosen[qemu]


def counted():
    """Whether machines boot in the counted mode (KERN_COUNTED=1)."""
    return os.environ.get(COUNTED_ENV, "") == "1"


def machine_command(qemu, accel=None, memory_mb=MEMORY_MB, cpu=None):
    """The emulated machine, the same for our kernel and for the Linux
    comparator guest (tools/linux_guest.py), so their figures compare.
    In the counted mode it runs under TCG with instruction counting."""
    if counted():
        accel, extra = "tcg", COUNTED_ARGS
    else:
        accel, extra = accel or choose_accel(qemu)[0], []
    return [qemu, "-M", "pc", "-accel", accel, "-cpu", cpu or CPU_MODEL,
            "-m", str(memory_mb), "-display", "none", "-no-reboot",
            "-serial", "stdio", "-monitor", "none"] + extra + DEBUG_EXIT


def accel_of(cmd):
    """The accelerator a QEMU command line runs on."""
    return cmd[cmd.index("-accel") + 1] if "-accel" in cmd else "tcg"


def default_root(kernel, append, modules):
    """The root file system image built beside the kernel, for a boot that
    names no modules of its own and runs no self-tests (a self-test boot
    runs its tests in place of the first program)."""
    if modules or re.search(r"(^|\s)selftest=", append):
        return []
    image = os.path.join(os.path.dirname(os.path.abspath(kernel)), "root.img")
    return [image] if os.path.exists(image) else []


def qemu_command(qemu, loader, kernel, append="", modules=(), accel=None,
                 memory_mb=MEMORY_MB, extra=(), cpu=None):
    modules = list(modules) or default_root(kernel, append, modules)
    initrd = ",".join([kernel] + modules)
    cmd = machine_command(qemu, accel, memory_mb, cpu) + [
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

    @property
    def accel(self):
        return accel_of(self.command)

    def report(self):
        return ("QEMU ended by %s (status %s) after %.1fs under %s\n"
                "command: %s\n---- console ----\n%s\n---- end ----" % (
                    self.reason, self.status, self.elapsed, self.accel,
                    " ".join(self.command), self.output))


def boot(qemu, loader, kernel, append="", modules=(), marker=None,
         timeout=60, accel=None, memory_mb=MEMORY_MB, extra=(),
         stop_on_panic=True, cpu=None, linger=2):
    """Boots and reads the console until `marker` (a regular expression)
    appears, a panic is printed (unless stop_on_panic is false, for tests
    that follow the panic to its end), QEMU exits, or `timeout` seconds
    pass. After the marker the guest has up to `linger` seconds to end by
    itself; a test that takes the machine's state as a crash at the marker
    leaves it none."""
    cmd = qemu_command(qemu, loader, kernel, append, modules, accel,
                       memory_mb, extra, cpu)
    return watch(cmd, marker, timeout, stop_on_panic, linger)


_pin = threading.local()


@contextlib.contextmanager
def pinned(cpus):
    """Within the block, every QEMU this thread starts runs on the cores
    cpus (a list of numbers) alone, by taskset; None leaves them free. The
    benchmarks give each side of a comparison cores of its own."""
    old = getattr(_pin, "cpus", None)
    _pin.cpus = cpus
    try:
        yield
    finally:
        _pin.cpus = old


def pin_prefix():
    """The taskset words for this thread's cores, or none."""
    cpus = getattr(_pin, "cpus", None)
    return ["taskset", "-c", ",".join(str(c) for c in cpus)] if cpus else []


def watch(cmd, marker=None, timeout=60, stop_on_panic=True, linger=2):
    """Runs a QEMU command line and reads its console as boot() does."""
    start = time.monotonic()
    cmd = pin_prefix() + list(cmd)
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
                        proc.wait(timeout=linger)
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
                 memory_mb=MEMORY_MB, extra=(), reboot=False, cpu=None, command=None):
        """command: a whole command line to run in place of the one the
        other arguments make (this program's own, as a newcomer runs it)."""
        cmd = list(command) if command else qemu_command(
            qemu, loader, kernel, append, modules, accel, memory_mb, extra, cpu)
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

    def report(self):
        """What a result's report says, of the machine so far."""
        return Result(self.output, "running" if self.proc.poll() is None else "exit",
                      self.proc.returncode, time.monotonic() - self.start,
                      self.command).report()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        return Result(self.output, "closed", self.proc.returncode,
                      time.monotonic() - self.start, self.command)


def add_accel_argument(ap):
    """--accel for a script: it sets KERN_ACCEL, so that whatever the script
    starts (QEMU here, the Linux comparator, child scripts) follows it."""
    ap.add_argument("--accel", choices=ACCELS, type=_set_accel,
                    help="default: %s, else KVM when it runs our guests, "
                    "else TCG" % ACCEL_ENV)


def add_counted_argument(ap):
    """--counted for a script: it sets KERN_COUNTED, so that every machine
    the script starts, and those of its child scripts, counts instructions."""
    ap.add_argument("--counted", nargs=0, action=_SetCounted, default=False,
                    help="boot under TCG with -icount: guest times are "
                    "instruction counts, the same on a loaded host")


class _SetCounted(argparse.Action):
    def __call__(self, parser, namespace, values, option_string=None):
        os.environ[COUNTED_ENV] = "1"
        setattr(namespace, self.dest, True)


def mode_name():
    """"counted" or "wall" for the tables."""
    return "counted" if counted() else "wall"


def _set_accel(value):
    if value not in ACCELS:
        raise argparse.ArgumentTypeError("expected one of %s" % ", ".join(ACCELS))
    os.environ[ACCEL_ENV] = value
    return value


def timestamped(cmd, until, timeout):
    """Runs QEMU and prints every console line as it arrives, led by the
    host seconds since QEMU was started, for finding where boot time goes.
    Ends when a line matches `until`, QEMU exits, or `timeout` passes."""
    until_re = re.compile(until)
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    fd = proc.stdout.fileno()
    pending = b""
    status = 1
    try:
        while time.monotonic() - start < timeout:
            if not select.select([fd], [], [], 0.5)[0]:
                if proc.poll() is not None:
                    break
                continue
            chunk = os.read(fd, 65536)
            now = time.monotonic() - start
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            done = False
            for raw in lines + ([pending] if until_re.search(
                    pending.decode("latin-1")) else []):
                line = raw.decode("latin-1").replace("\r", "")
                print("%8.3f %s" % (now, line), flush=True)
                if until_re.search(line):
                    done = True
            if done:
                status = 0
                break
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    return status


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kernel", default=os.path.join(DEFAULT_BUILD, "kernel"))
    ap.add_argument("--loader", default=os.path.join(DEFAULT_BUILD, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386") or "qemu-system-i386")
    ap.add_argument("--append", default="", help="boot flags and name=value variables")
    ap.add_argument("--module", action="append", default=[], help="further module files")
    add_accel_argument(ap)
    add_counted_argument(ap)
    ap.add_argument("--ports", type=int,
                    help="router ports (e1000, em0 ...) given their addresses at boot; "
                    "0 boots with no network (default %d)" % ROUTER_PORTS)
    ap.add_argument("--link-ports", type=parse_link_ports,
                    help="the links' UDP ports on %s, two a router port: the router "
                    "listens on the first, its peer on the second (default %d, %d, ...)"
                    % (LOOPBACK, ROUTER_LINK_BASE, ROUTER_LINK_BASE + 1))
    ap.add_argument("--memory", type=int, default=MEMORY_MB, help="MiB")
    ap.add_argument("--cpu", help="QEMU processor model (default %s)" % CPU_MODEL)
    ap.add_argument("--print-accel", action="store_true",
                    help="print the accelerator that would be used, and why")
    ap.add_argument("--timestamps", action="store_true",
                    help="print each console line with the host seconds since "
                         "QEMU started, then end at --until or --timeout")
    ap.add_argument("--until", default=r"^\$ |login:|first user program",
                    help="with --timestamps: regular expression that ends the run")
    ap.add_argument("--timeout", type=float, default=120,
                    help="with --timestamps: seconds before giving up")
    args = ap.parse_args()
    if args.print_accel:
        accel, why = choose_accel(args.qemu)
        print("%s (%s)" % (accel, why))
        return
    for f in [args.kernel, args.loader]:
        if not os.path.exists(f):
            sys.exit("qemu_run: %s is missing: build first (cmake --preset default && "
                     "cmake --build --preset default)" % f)
    ports = (args.ports if args.ports is not None else
             len(args.link_ports) // 2 if args.link_ports else ROUTER_PORTS)
    links = args.link_ports or router_link_ports(ports)
    if ports < 0 or len(links) != 2 * ports:
        sys.exit("qemu_run: --ports %d with %d link ports: two link ports a port" % (
            ports, len(links)))
    append = " ".join(a for a in (router_append(ports), args.append) if a)
    cmd = qemu_command(args.qemu, args.loader, args.kernel, append,
                       args.module, None, args.memory, extra=link_args(links, True),
                       cpu=args.cpu)
    print("qemu_run: accelerator %s (%s)" % choose_accel(args.qemu), file=sys.stderr)
    if args.timestamps:
        sys.exit(timestamped(cmd, args.until, args.timeout))
    print("qemu_run: %s\n(quit with Ctrl-C)" % " ".join(cmd), file=sys.stderr)
    try:
        os.execvp(cmd[0], cmd)
    except OSError as e:
        sys.exit("qemu_run: %s" % e)


if __name__ == "__main__":
    main()
