"""The network test bench: our kernel and its peers (the Debian Linux guest
of tools/linux_guest.py, more of our kernels, a Python end of a link for
crafted frames) joined as a test asks, each with a command channel on its
serial console, a pcap of every link, and everything torn down when the
test ends, fails or passes its time bound.

    with netbench.Bench(m) as b:
        r = b.ours("r1", program="ubpfecho", ports=2)
        h = b.linux("h1", programs=[ECHO_C])
        w = b.wire("w1")
        b.link(r.port(0), h.port(0))
        b.link(r.port(1), w)
        b.start()
        b.ready()                  # every node booted, in parallel
        h.run("ip link set eth0 up")
        r.send("send 8\\n"); r.expect(r"^ubpfecho: sent ...")
        b.check(cond, "what went wrong")   # fails with every console

Links are QEMU socket netdevs on 127.0.0.1 UDP ports (one frame a
datagram), between two QEMUs or a QEMU and a Wire; a namespace end is a
tap device moved into a network namespace the bench made. Nothing else
is accepted: no host interface, bridge or user-mode network, so no frame
reaches the machine's own network. See docs/netbench.md.

A benchmark asks Bench(m, pin=True): every machine then runs on cores of
its own, and a namespace made with cores=N runs its commands on N more
(the sets are printed when the bench starts).
"""
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

from systest import Failure, built  # noqa: E402
import qemu_run  # noqa: E402
import linux_guest  # noqa: E402
import bench_rounds  # noqa: E402
import em_peer  # noqa: E402

LOOPBACK = "127.0.0.1"
# The bound of a whole bench (boots, test, captures): past it every
# machine is killed and the test fails with their consoles.
DEFAULT_BOUND = 280
# Booting: our kernel reaches its program, Linux its command loop.
BOOT_BOUND = 240
LINUX_READY = "netbench: shell ready"
# The Linux guest's command loop: one shell command a console line, its
# output, then "netbench: done N STATUS" (N counts the commands).
LINUX_SHELL = r"""
stty -echo < /dev/console 2>/dev/null
n=0
echo "%s"
while IFS= read -r line; do
  n=$((n + 1))
  eval "$line"
  echo "netbench: done $n $?"
done < /dev/console
""" % LINUX_READY
NS_PREFIX = "nb%d" % os.getpid()
# The Linux guest's driver of each QEMU device model the bench gives ports.
LINUX_DRIVER = {"e1000": "e1000", "i82557b": "e100", "i82558b": "e100",
                "i82559er": "e100", "i82550": "e100"}


class Port:
    """One e1000 port of a machine; the far end of its link is set by
    Bench.link."""

    def __init__(self, node, index, mac):
        self.node = node
        self.index = index
        self.mac = mac
        self.netdev = "p%d" % index
        self.link = None
        self.udp = None          # (local, remote) UDP ports on 127.0.0.1
        self.tap = None          # tap device name for a namespace end
        self.dump = None

    @property
    def bench(self):
        return self.node.bench

    def __repr__(self):
        return "%s.port(%d)" % (self.node.name, self.index)


class Node:
    """A QEMU machine whose console is read in the background."""

    kind = "node"

    def __init__(self, bench, name, ports, mac_base, bound, nic="e1000"):
        self.bench = bench
        self.name = name
        self.nic = nic           # QEMU's device model of every port
        self.ports = [Port(self, i, "52:54:00:%02x:%02x:%02x" % (mac_base, bench.count, i))
                      for i in range(ports)]
        self.bound = bound
        self.proc = None
        self.cmd = None
        self.cpus = None         # the cores it runs on, when the bench pins
        self.started = None
        self.killed = None
        self.out = b""
        self.pos = 0
        self.earlier = None      # the console of a boot that panicked
        self.lock = threading.Lock()

    def port(self, i):
        return self.ports[i]

    def netdev_args(self):
        args = []
        for p in self.ports:
            if p.udp:
                args += ["-netdev", "socket,id=%s,udp=%s:%d,localaddr=%s:%d"
                         % (p.netdev, LOOPBACK, p.udp[1], LOOPBACK, p.udp[0])]
            elif p.tap:
                args += ["-netdev", "tap,id=%s,ifname=%s,script=no,downscript=no"
                         % (p.netdev, p.tap)]
            else:
                # An unlinked port: a link that goes nowhere.
                args += ["-netdev", "hubport,id=%s,hubid=%d" % (p.netdev, 100 + p.index)]
            args += ["-device", "%s,netdev=%s,mac=%s" % (self.nic, p.netdev, p.mac)]
            if p.dump:
                args += ["-object", "filter-dump,id=d%d,netdev=%s,file=%s"
                         % (p.index, p.netdev, p.dump)]
        return args

    def launch(self, cmd):
        self.base_cmd = list(cmd)
        if self.cpus:
            # taskset execs QEMU in its own place: the pid stays QEMU's.
            cmd = ["taskset", "-c", ",".join(map(str, self.cpus))] + list(cmd)
        self.cmd = cmd
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.out += chunk

    def text(self):
        with self.lock:
            return self.out.decode("latin-1").replace("\r", "")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def expect(self, pattern, timeout=60):
        """The match of pattern in what the console printed since the last
        match, a pattern ending in "$" matching whole lines only; fails the
        test with every console after timeout seconds or when the machine
        ends."""
        pat = re.compile(pattern, re.M)
        # A pattern that ends a line ("...$") matches at the end of what
        # has come so far before the line is whole ("error 1" of "error
        # 13"): such a match counts once the line's newline is there.
        line_end = pattern.endswith("$")
        end = time.monotonic() + timeout
        while True:
            text = self.text()
            m = pat.search(text, self.pos)
            if m and not (line_end and m.end() == len(text) and self.alive()):
                self.pos = m.end()
                return m
            if time.monotonic() > end or not self.alive():
                # What arrived just before the end.
                time.sleep(0.2)
                m = pat.search(self.text(), self.pos)
                if m:
                    self.pos = m.end()
                    return m
                self.bench.fail("%s: no %r within %ds%s" % (
                    self.name, pattern, timeout, "" if self.alive() else " (it ended)"))
            time.sleep(0.05)

    def expect_all(self, patterns, timeout=60):
        """Each pattern's match since the last match, in whatever order the
        console printed them (lines of a program and of the kernel race);
        the next expect reads on after the last of them."""
        start, last = self.pos, self.pos
        for pattern in patterns:
            self.pos = start
            last = max(last, self.expect(pattern, timeout).end())
        self.pos = last

    def send(self, text, delay=0.0):
        data = text.encode("latin-1")
        try:
            if delay:
                for ch in data:
                    self.proc.stdin.write(bytes([ch]))
                    self.proc.stdin.flush()
                    time.sleep(delay)
            else:
                self.proc.stdin.write(data)
                self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            self.bench.fail("%s: its console is closed" % self.name)

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        try:
            self.proc.stdin.close()
        except OSError:
            pass

    def boot_again(self):
        """Boots the machine once more after it panicked in its boot, before
        its ready line: a Linux guest under TCG has been seen to take a
        double fault in its early memory set-up, before any of the test's
        traffic (its datagram links are kept; either end may come up
        first). Whether it did, and is not booted again already."""
        if (self.kind != "linux" or self.alive() or self.proc is None
                or self.killed or self.pos != 0 or self.earlier is not None
                or any(p.tap for p in self.ports) or "Kernel panic" not in self.text()):
            return False
        self.earlier = self.text()
        print("netbench: %s (%s) panicked in its boot: booted once more" % (self.name, self.kind))
        with self.lock:
            self.out = b""
        self.launch(self.base_cmd)
        return True

    def report(self):
        how = ("killed after its bound of %ds" % self.bound if self.killed else
               "running" if self.alive() else
               "ended with status %s" % (self.proc.returncode if self.proc else "-"))
        earlier = ("---- console of the boot that panicked ----\n%s\n" % self.earlier
                   if self.earlier is not None else "")
        return "==== %s (%s, %s)\ncommand: %s\n%s---- console ----\n%s\n---- end ----" % (
            self.name, self.kind, how, " ".join(self.cmd or []), earlier, self.text())


class Ours(Node):
    """Our kernel, running a user program of user/ as process 1 on a root
    of its own (or the default boot with no program)."""

    kind = "ours"

    def __init__(self, bench, name, program, append, ports, modules, bound, ready,
                 programs=(), files=(), nic="e1000"):
        super().__init__(bench, name, ports, 0x4e, bound, nic)
        self.program = program
        self.programs = list(programs)
        self.files = list(files)
        self.append = append
        self.modules = list(modules)
        self.ready_pattern = ready
        self.reboot = False

    def command(self):
        m = self.bench.m
        append = self.append
        modules = self.modules
        if self.program:
            from vfs.test_fifo import root_with_program
            user = built(m, "user")
            files = [(os.path.join(user, p), os.path.join("sbin", p)) for p in self.programs]
            modules = [root_with_program(m, self.program, files=files + self.files)] + modules
            append = ("init_path=/sbin/%s %s" % (self.program, append)).strip()
        cmd = qemu_run.qemu_command(m.qemu, m.loader, m.kernel, append=append,
                                    modules=modules, memory_mb=self.memory_mb,
                                    extra=self.netdev_args())
        if self.reboot:
            cmd.remove("-no-reboot")
        return cmd

    def send(self, text, delay=0.02):
        # Our console is read a character at a time.
        super().send(text, delay)

    def spawn(self, command, ready=None, timeout=60):
        """Has our program start /bin/COMMAND (uifaddr's spawn); waits for
        its ready line when given and returns the match. Without one
        nothing is awaited: the child's lines may come before the parent's
        "uifaddr: spawn N", and waiting for that line would pass over them;
        the caller's next expect waits for the child's own output."""
        self.send("spawn /bin/%s\n" % command)
        return self.expect(ready + r"\r?\n", timeout) if ready else None


class Linux(Node):
    """The Debian Linux guest: eth0, eth1, ... are its ports in order; its
    command channel is the line loop of LINUX_SHELL unless a script of the
    test's own runs instead."""

    kind = "linux"

    def __init__(self, bench, name, script, programs, kmods, ports, bound, nic="e1000"):
        super().__init__(bench, name, ports, 0x4c, bound, nic)
        self.script = script
        self.programs = list(programs)
        self.kmods = list(kmods)
        self.commands = 0
        self.ready_pattern = "^" + LINUX_READY + "$" if script is None else None

    def command(self):
        kmods = ([LINUX_DRIVER.get(self.nic, self.nic)] if self.ports else []) + self.kmods
        tmp = tempfile.mkdtemp(prefix="linux-%s-" % self.name, dir=self.bench.dir)
        return linux_guest.prepare(tmp, self.script or LINUX_SHELL, self.programs,
                                   kmods=kmods, qemu=self.bench.m.qemu,
                                   memory_mb=self.memory_mb, extra=self.netdev_args())

    def run(self, line, timeout=60, status=0):
        """Runs one shell command in the guest; returns its output. Fails
        the test when its status differs from status (None: any)."""
        if "\n" in line:
            raise ValueError("one command a line")
        self.commands += 1
        self.send(line + "\n")
        begin = self.pos
        m = self.expect(r"^netbench: done %d (\d+)$" % self.commands, timeout)
        out = self.text()[begin:m.start()]
        st = int(m.group(1))
        if status is not None and st != status:
            self.bench.fail("%s: %r exited %d, not %d:\n%s" % (self.name, line, st, status, out))
        return out.strip("\n")

    def reaches(self, address, tries=30):
        """Whether the guest's pings reach the address within the tries, one
        a second (an address of ours answers once its duplicate detection
        is done)."""
        ping = "ping -6" if ":" in address else "ping"
        for _ in range(tries):
            out = self.run("%s -c 1 -W 2 %s" % (ping, address), timeout=60, status=None)
            if " 0% packet loss" in out:
                return True
            self.run("sleep 1")
        return False

    def background(self, cmd, out):
        """Starts a shell command in the guest's background, its output in
        the file out."""
        self.run("(%s) > %s 2>&1 < /dev/null &" % (cmd, out))

    def wait_file(self, path, pattern, seconds):
        """The guest's file once it holds pattern (a grep expression), or
        as it stands after the given seconds."""
        self.run("for i in $(seq %d); do grep -q '%s' %s && break; sleep 1; done" %
                 (seconds, pattern, path), timeout=seconds + 60)
        return self.run("cat %s" % path)


def crc(text):
    """The CRC-32 printed in hex at the end of the text, or None."""
    m = re.search(r"\b([0-9a-f]{1,8})\s*$", text or "")
    return int(m.group(1), 16) if m else None


class Wire:
    """A link's end in the test itself: one Ethernet frame a datagram."""

    kind = "wire"

    def __init__(self, bench, name):
        self.bench = bench
        self.name = name
        self.peer = None
        self.link = None

    def open(self, local, remote):
        self.peer = em_peer.Peer(local)
        self.peer.set_qemu_port(remote)

    def send(self, frame):
        self.peer.send(bytes(frame))

    def recv(self, timeout=5):
        return self.peer.recv(timeout)

    def drain(self, quiet=0.2):
        self.peer.drain(quiet)

    def close(self):
        if self.peer:
            self.peer.close()


class Namespace:
    """A network namespace the bench made; a link to it puts a tap device
    in it, which the test configures with run()."""

    kind = "namespace"

    def __init__(self, bench, name, cores=0):
        self.bench = bench
        self.party = name
        self.name = "%s-%s" % (NS_PREFIX, name)
        self.taps = []
        self.link = None
        self.cores = cores
        self.cpus = None         # the cores its commands run on, when pinned

    def command(self, *args):
        """The words that run a command inside the namespace (on its cores)."""
        pin = ["taskset", "-c", ",".join(map(str, self.cpus))] if self.cpus else []
        return ["ip", "netns", "exec", self.name] + pin + list(args)

    def up(self, address, peer):
        """Its tap up with address (/24) and IPv4 only, then one ping of
        peer so that the first frame of the peer's finds its ARP entry."""
        tap = self.taps[0]
        self.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
        self.run("ip", "link", "set", "lo", "up")
        self.run("ip", "link", "set", tap, "up")
        self.run("ip", "addr", "add", address + "/24", "dev", tap)
        self.run("ping", "-c", "1", "-W", "5", peer, status=None, timeout=60)

    def run(self, *args, timeout=30, status=0):
        r = subprocess.run(self.command(*args),
                           capture_output=True, text=True, timeout=timeout)
        if status is not None and r.returncode != status:
            self.bench.fail("namespace %s: %s exited %d:\n%s%s" % (
                self.name, " ".join(args), r.returncode, r.stdout, r.stderr))
        return r.stdout


class Segment:
    """One Ethernet segment of several ends (machines' ports and Wires)
    joined through a relay of the bench, as on a hub: a frame one end
    sends reaches every other end. The relay, a thread of the test, owns
    one UDP socket on 127.0.0.1 for each end and keeps a pcap of every
    frame it passes (linktype Ethernet), so that tshark reads the
    segment as it would read a link. cut() drops every frame until
    join(), as a pulled cable would (the ends see no change of link)."""

    kind = "segment"

    def __init__(self, bench, name, ends, pcap):
        self.bench = bench
        self.name = name
        self.ends = list(ends)
        self.pcap = pcap
        self.socks = []          # the relay's socket for each end
        self.peers = []          # each end's own (address, port)
        self.frames = 0
        self.dropped = 0
        self.cutting = False
        self.thread = None
        self.stopping = False

    def open(self):
        import socket
        for end in self.ends:
            relay_port, end_port = em_peer.free_udp_ports(2)
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((LOOPBACK, relay_port))
            self.socks.append(s)
            self.peers.append((LOOPBACK, end_port))
            if isinstance(end, Port):
                end.udp = (end_port, relay_port)
            else:
                end.open(end_port, relay_port)
        self.thread = threading.Thread(target=self._relay, daemon=True)
        self.thread.start()

    def _relay(self):
        import select
        import struct
        out = open(self.pcap, "wb") if self.pcap else None
        if out:
            out.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
        try:
            while not self.stopping:
                ready, _, _ = select.select(self.socks, [], [], 0.2)
                for s in ready:
                    try:
                        frame, src = s.recvfrom(65536)
                    except OSError:
                        continue
                    i = self.socks.index(s)
                    if src != self.peers[i]:
                        continue        # only the end this socket serves
                    if self.cutting:
                        self.dropped += 1
                        continue
                    self.frames += 1
                    if out:
                        t = time.time()
                        out.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6),
                                              len(frame), len(frame)) + frame)
                        out.flush()
                    for j, other in enumerate(self.socks):
                        if j != i:
                            try:
                                other.sendto(frame, self.peers[j])
                            except OSError:
                                pass    # an end that is gone
        finally:
            if out:
                out.close()

    def cut(self):
        self.cutting = True

    def join(self):
        self.cutting = False

    def close(self):
        self.stopping = True
        if self.thread is not None:
            self.thread.join(2)
        for s in self.socks:
            s.close()


class Bench:
    def __init__(self, m, bound=DEFAULT_BOUND, pin=False):
        self.m = m
        self.bound = bound
        self.pin = pin
        self.dir = tempfile.mkdtemp(prefix="netbench-", dir=m.tmp)
        self.nodes = []
        self.wires = []
        self.namespaces = []
        self.links = []
        self.segments = []
        self.count = 0
        self.started = False
        self.held = []           # machines start() left for launch()
        self.closed = False
        self.watchdog = None
        self.made_namespaces = []
        self.made_taps = []      # (tap, namespace, node)

    # The topology, before start().
    def _name(self, name):
        if any(n.name == name for n in self.nodes + self.wires + self.namespaces):
            raise ValueError("two parties named %s" % name)
        if not re.fullmatch(r"[a-z][a-z0-9]{0,7}", name):
            raise ValueError("a party's name is a short word: %r" % name)
        self.count += 1

    def ours(self, name, program=None, append="", ports=1, modules=(), bound=None,
             ready=None, programs=(), files=(), memory_mb=None, reboot=False, nic="e1000"):
        """Our kernel with `ports` ports of QEMU's model nic (e1000: em0,
        em1, ...; an 8255x model: fxp0, ...); ready is the
        console line (a regular expression) that says it booted. programs
        are more user programs of user/ put in /sbin beside program; files
        are (source, path in the root) pairs copied into its root;
        memory_mb the machine's memory when not the usual. With reboot a
        reset of the machine (the debugger's "reset", a reboot) boots it
        again in the same QEMU, its links and console kept, instead of
        ending it."""
        self._name(name)
        n = Ours(self, name, program, append, ports, modules, bound or self.bound, ready,
                 programs, files, nic)
        n.memory_mb = memory_mb or qemu_run.MEMORY_MB
        n.reboot = reboot
        self.nodes.append(n)
        return n

    def linux(self, name, script=None, programs=(), kmods=(), ports=1, bound=None,
              memory_mb=None, nic="e1000"):
        self._name(name)
        n = Linux(self, name, script, programs, kmods, ports, bound or self.bound, nic)
        n.memory_mb = memory_mb or qemu_run.MEMORY_MB
        self.nodes.append(n)
        return n

    def wire(self, name):
        self._name(name)
        w = Wire(self, name)
        self.wires.append(w)
        return w

    def namespace(self, name, cores=0):
        """A network namespace; with a pinned bench its commands run on
        cores of their own (cores of them)."""
        self._name(name)
        ns = Namespace(self, name, cores)
        self.namespaces.append(ns)
        return ns

    def link(self, a, b, capture=True):
        """Joins a machine's port to another machine's port, a Wire or a
        Namespace; a pcap of the link is kept (pcap(link))."""
        if self.started:
            raise ValueError("links are made before start()")
        for end in (a, b):
            if not isinstance(end, (Port, Wire, Namespace)) or end.bench is not self:
                raise ValueError("refused: %r is not a port, wire or namespace of this "
                                 "bench; a link never reaches a host interface" % (end,))
            if end.link is not None:
                raise ValueError("%r is linked already" % (end,))
        if not isinstance(a, Port):
            a, b = b, a
        if not isinstance(a, Port):
            raise ValueError("a link has a machine's port at one end at least")
        if isinstance(b, Port) and b.node is a.node:
            raise ValueError("a link joins two machines")
        name = "%s%d-%s" % (a.node.name, a.index,
                            "%s%d" % (b.node.name, b.index) if isinstance(b, Port) else b.name)
        link = {"name": name, "ends": (a, b), "pcap": None}
        # The capture is taken at our kernel's side where there is one.
        side = b if isinstance(b, Port) and isinstance(b.node, Ours) and \
            not isinstance(a.node, Ours) else a
        if capture:
            link["pcap"] = side.dump = os.path.join(self.dir, name + ".pcap")
        a.link = link
        if not isinstance(b, Namespace):
            b.link = link
        self.links.append(link)
        return link

    def segment(self, name, ends, capture=True):
        """Joins two or more ends (machines' ports and Wires) on one
        segment, as the internal Ethernet of a chassis joins both routing
        engines and the forwarding engines; its pcap is segment.pcap."""
        if self.started:
            raise ValueError("segments are made before start()")
        if len(ends) < 2:
            raise ValueError("a segment joins two ends at least")
        for end in ends:
            if not isinstance(end, (Port, Wire)) or end.bench is not self:
                raise ValueError("refused: %r is not a port or wire of this bench" % (end,))
            if end.link is not None:
                raise ValueError("%r is linked already" % (end,))
        seg = Segment(self, name, ends,
                      os.path.join(self.dir, "seg-%s.pcap" % name) if capture else None)
        for end in ends:
            end.link = seg
        self.segments.append(seg)
        return seg

    def pcap(self, link):
        return link["pcap"]

    def _check_topology(self):
        """Each end is one the bench made; no QEMU argument of the test
        names a network back-end of its own."""
        for n in self.nodes:
            for p in n.ports:
                # Only link() joins a port, and only start() gives it its
                # UDP ports or tap: anything set before is not the bench's.
                if p.tap is not None or p.udp is not None:
                    raise ValueError("refused: %r is joined to %s, not by the bench"
                                     % (p, p.tap or "UDP ports %s" % (p.udp,)))
            for mod in getattr(n, "modules", []) if n not in self.held else []:
                # A module may carry loader arguments after its path.
                if not os.path.isfile(mod.split()[0]):
                    raise ValueError("%s: module %s is not a file" % (n.name, mod))

    def start(self, held=()):
        """Sets up the links and starts every machine at once, but those
        held, which launch() starts later (a machine whose boot needs what
        another one made first: their links are datagram ports, so either
        end may come up first)."""
        if self.started:
            raise ValueError("started twice")
        self.held = list(held)
        self._check_topology()
        self.started = True
        if self.pin:
            self._pin()
        try:
            self._make_links()
            cmds = [(n, n.command()) for n in self.nodes if n not in self.held]
            for n, cmd in cmds:
                self._refuse_foreign_netdevs(n, cmd)
            for n, cmd in cmds:
                n.launch(cmd)
            self._move_taps()
        except Exception:
            self.close()
            raise
        self.watchdog = threading.Thread(target=self._watch, daemon=True)
        self.watchdog.start()

    def launch(self, node):
        """Starts a machine start() held back."""
        if node not in self.held:
            raise ValueError("%s was not held back" % node.name)
        if any(p.tap for p in node.ports):
            raise ValueError("a held machine's ports are datagram links, not taps")
        self.held.remove(node)
        for mod in getattr(node, "modules", []):
            if not os.path.isfile(mod.split()[0]):
                raise ValueError("%s: module %s is not a file" % (node.name, mod))
        cmd = node.command()
        self._refuse_foreign_netdevs(node, cmd)
        node.launch(cmd)

    def _pin(self):
        """Cores of its own for each machine (its vCPU and I/O threads) and
        each namespace that asked for some, so that a benchmark's parties
        do not take each other's time."""
        parties = self.nodes + [ns for ns in self.namespaces if ns.cores]
        sizes = [bench_rounds.CORES_PER_SIDE if isinstance(p, Node) else p.cores
                 for p in parties]
        for p, cpus in zip(parties, bench_rounds.core_sets(sizes)):
            p.cpus = cpus
        print("netbench: %s" % bench_rounds.describe_sets(
            [getattr(p, "party", p.name) for p in parties], [p.cpus for p in parties]))

    def _make_links(self):
        for seg in self.segments:
            seg.open()
        for link in self.links:
            a, b = link["ends"]
            if isinstance(b, Namespace):
                if shutil.which("ip") is None or os.geteuid() != 0:
                    raise ValueError("a namespace end needs root and iproute2")
                if b.name not in self.made_namespaces:
                    if os.path.exists("/run/netns/" + b.name):
                        raise ValueError("refused: namespace %s exists and is not "
                                         "this bench's" % b.name)
                    subprocess.run(["ip", "netns", "add", b.name], check=True)
                    self.made_namespaces.append(b.name)
                a.tap = "%st%d" % (NS_PREFIX, len(self.made_taps))
                if os.path.exists("/sys/class/net/" + a.tap):
                    raise ValueError("refused: an interface named %s exists on the host"
                                     % a.tap)
                subprocess.run(["ip", "tuntap", "add", "dev", a.tap, "mode", "tap"],
                               check=True)
                self.made_taps.append((a.tap, b, a.node))
                b.taps.append(a.tap)
                continue
            pa, pb = em_peer.free_udp_ports(2)
            a.udp = (pa, pb)
            if isinstance(b, Port):
                b.udp = (pb, pa)
            else:
                b.open(pb, pa)

    def _move_taps(self):
        """A tap is made in the host's namespace, so that QEMU attaches to
        it, then moved at once into the bench's namespace, down and with
        no address until then."""
        for tap, ns, node in self.made_taps:
            ok = em_peer.wait_for(lambda: self._tap_attached(node.proc.pid, tap), 30)
            if not ok:
                self.fail("QEMU did not attach to %s" % tap)
            subprocess.run(["ip", "link", "set", tap, "netns", ns.name], check=True)

    @staticmethod
    def _tap_attached(pid, tap):
        """Whether the process holds the tap open (its descriptor's
        information names the interface)."""
        d = "/proc/%d/fdinfo" % pid
        try:
            for fd in os.listdir(d):
                with open(os.path.join(d, fd)) as f:
                    if re.search(r"^iff:\s*%s$" % re.escape(tap), f.read(), re.M):
                        return True
        except OSError:
            pass
        return False

    @staticmethod
    def _refuse_foreign_netdevs(node, cmd):
        mine = {p.netdev for p in node.ports}
        for i, arg in enumerate(cmd):
            if arg in ("-nic", "-net"):
                if cmd[i + 1] != "none":
                    raise ValueError("refused: %s %s on %s" % (arg, cmd[i + 1], node.name))
            if arg == "-netdev":
                spec = cmd[i + 1]
                kind, _, rest = spec.partition(",")
                ident = re.search(r"(?:^|,)id=([^,]+)", rest)
                ok = ident and ident.group(1) in mine
                if kind == "socket":
                    ok = ok and all(h == LOOPBACK for h in
                                    re.findall(r"(?:udp|localaddr)=([^:,]+)", rest))
                    ok = ok and not re.search(r"(?:^|,)(listen|connect|mcast)=", rest)
                elif kind == "tap":
                    # Only a tap the bench made for this machine, with no
                    # scripts, helper or bridge: nothing else may be named.
                    opts = dict(o.partition("=")[::2] for o in rest.split(","))
                    made = {t for t, _, n in node.bench.made_taps if n is node}
                    ok = ok and set(opts) == {"id", "ifname", "script", "downscript"} \
                        and opts["ifname"] in made \
                        and opts["script"] == "no" and opts["downscript"] == "no"
                elif kind != "hubport":
                    ok = False
                if not ok:
                    raise ValueError("refused: -netdev %s on %s" % (spec, node.name))

    def _watch(self):
        while not self.closed:
            now = time.monotonic()
            for n in self.nodes:
                if n.alive() and now - n.started > n.bound:
                    n.killed = True
                    n.stop()
            time.sleep(0.5)

    def ready(self, timeout=BOOT_BOUND):
        """Waits for every machine's ready line (booted in parallel)."""
        for n in self.nodes:
            if n.ready_pattern and n.started is not None:
                left = max(1, timeout - (time.monotonic() - n.started))
                try:
                    n.expect(n.ready_pattern, left)
                except Failure:
                    if not n.boot_again():
                        raise
                    n.expect(n.ready_pattern, timeout)
                print("netbench: %s (%s) ready %.1fs after its start" % (
                    n.name, n.kind, time.monotonic() - n.started))

    def report(self):
        parts = [n.report() for n in self.nodes]
        for link in self.links:
            parts.append("link %s: pcap %s" % (link["name"], link["pcap"]))
        for seg in self.segments:
            parts.append("segment %s: %d frames, pcap %s" % (seg.name, seg.frames, seg.pcap))
        return "\n".join(parts)

    def fail(self, what):
        raise Failure("%s\n%s" % (what, self.report()))

    def check(self, cond, what):
        if not cond:
            self.fail(what)

    def close(self):
        """Stops every machine and removes the namespaces and taps made."""
        if self.closed:
            return
        self.closed = True
        for n in self.nodes:
            n.stop()
        for w in self.wires:
            w.close()
        for seg in self.segments:
            seg.close()
        for tap, ns, _ in self.made_taps:
            # Gone with its QEMU, unless it never left the host's namespace.
            if os.path.exists("/sys/class/net/" + tap):
                subprocess.run(["ip", "link", "del", tap], capture_output=True)
        for ns in self.made_namespaces:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        self.close()
        if kind is not None and not issubclass(kind, Failure):
            # An error in the test: it still shows every console.
            raise Failure("%s: %s\n%s" % (kind.__name__, value, self.report())) from value
        return False
