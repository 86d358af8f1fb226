#!/usr/bin/env python3
"""The network test bench, used whole in one set of boots. Our kernel with
two e1000 ports has the Debian Linux guest on the first link and a Python
end (crafted frames) on the second. A user program of ours sends raw
frames through a capture device and the guest echoes them with an
AF_PACKET program while its own tcpdump watches; the guest's network
modules load; crafted frames sent into the second port come back byte for
byte. Beside them, booted at the same time: two more of our kernels joined
to each other, one echoing what the other's program sends, and a tap in a
namespace the bench made, whose frames our kernel receives and echoes.
tshark decodes every link's capture, and every frame our kernel sent is
well formed, except the malformed frames it was asked to echo, which
tshark flags; the namespace and its tap are gone afterwards. Then the
bench's refusals (a link to anything not of the bench, a real interface
of this machine) and a machine that hangs, killed at its bound with every
party's console in the failure."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from systest import main, check, Failure  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, ARP, IP, UDP, ICMP, Raw  # noqa: E402
import linux_guest  # noqa: E402
import em_peer  # noqa: E402

from qemu_run import TOP  # noqa: E402
ECHO = os.path.join(TOP, "bench", "em", "linux_echo.c")
WIRE_MAC = "02:00:00:00:77:01"
FRAMES = 16
SENT = ("frame.number", "eth.src", "eth.dst", "eth.type")
# Frames from inside the namespace: argv is the tap, the address to send
# to, how many, and for how long to try. Each frame has its own sequence
# number and length; its echo must come back with the addresses swapped
# and the rest intact. Frames still missing are sent again each second.
NS_SENDER = r"""
import select, socket, sys, time
tap, dst, count, bound = sys.argv[1], bytes.fromhex(sys.argv[2].replace(":", "")), \
    int(sys.argv[3]), float(sys.argv[4])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x88b5))
s.bind((tap, 0))
src = s.getsockname()[4]
def body(seq):
    return b"\x88\xb5" + seq.to_bytes(2, "big") + bytes(
        (seq + i) & 255 for i in range(16, 60 + seq * 131 % 1455))
back, sent, end = set(), 0, time.monotonic() + bound
while len(back) < count and time.monotonic() < end:
    for seq in range(1, count + 1):
        if seq not in back:
            s.send(dst + src + body(seq))
            sent += 1
    again = time.monotonic() + 1
    while len(back) < count and time.monotonic() < again:
        if select.select([s], [], [], 0.1)[0]:
            f = s.recv(2048)
            seq = int.from_bytes(f[14:16], "big")
            if f[:6] == src and f[6:12] == dst and 1 <= seq <= count and f[12:] == body(seq):
                back.add(seq)
print("namespace: from %s sent %d frames %d back %d" % (src.hex(":"), count, sent, len(back)))
"""


def crafted(dst):
    """(name, frame, malformed) for the second port: each must come back
    with its addresses swapped; tshark flags the malformed ones."""
    eth = Ether(dst=dst, src=WIRE_MAC)
    return [
        ("minimum", Ether(dst=dst, src=WIRE_MAC, type=0x88b5) / Raw(bytes(46)), False),
        ("bench type", Ether(dst=dst, src=WIRE_MAC, type=0x88b5) / Raw(bytes(range(100))),
         False),
        ("largest", Ether(dst=dst, src=WIRE_MAC, type=0x88b5) / Raw(bytes(1500)), False),
        ("udp", eth / IP(src="10.1.0.1", dst="10.1.0.2") /
         UDP(sport=1234, dport=5678) / Raw(b"a datagram"), False),
        ("icmp echo", eth / IP(src="10.1.0.1", dst="10.1.0.2") / ICMP() / Raw(b"ping"), False),
        ("arp request", eth / ARP(op=1, hwsrc=WIRE_MAC, psrc="10.1.0.1", pdst="10.1.0.2"),
         False),
        ("short ip header", eth / IP(ihl=2, src="10.1.0.1", dst="10.1.0.2") / Raw(bytes(30)),
         True),
        ("udp length past the end", eth / IP(src="10.1.0.1", dst="10.1.0.2") /
         UDP(sport=1, dport=2, len=400) / Raw(b"short"), True),
    ]


def padded(frame):
    return frame + bytes(max(0, 60 - len(frame)))


def ours_to_ours(b, r2, r3):
    """r2's program sends frames to r3's em1, whose capture device echoes
    each one; both ends count them."""
    r2.send("send %d\n" % FRAMES)
    got = r2.expect(r"^ubpfecho: sent (\d+) echoed (\d+) bad (\d+)$", 90)
    b.check(got.groups() == (str(FRAMES), str(FRAMES), "0"),
            "frames between two of our kernels: %s" % got.group(0))
    r3.send("stats\n")
    st = r3.expect(r"^ubpfecho: em1 received (\d+) echoed (\d+)$", 30)
    b.check(st.group(1) == st.group(2) and int(st.group(1)) >= FRAMES,
            "r3's em1 counts: %s" % st.group(0))


def namespace_to_ours(b, r2, ns):
    """Frames sent on the tap inside the namespace reach r2's em1, whose
    capture device echoes them back into the namespace."""
    tap = ns.taps[0]
    b.check(ns.run("ip", "-o", "link", "show").count(": %s:" % tap) == 1 and
            not os.path.exists("/sys/class/net/" + tap),
            "the tap %s is not in the namespace alone" % tap)
    # No IPv6 chatter of the namespace's own on the link, only our frames.
    ns.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
    ns.run("ip", "link", "set", tap, "up")
    out = ns.run(sys.executable, "-c", NS_SENDER, tap, r2.port(1).mac, str(FRAMES), "30",
                 timeout=60)
    got = re.search(r"^namespace: from (\S+) sent %d frames (\d+) back (\d+)$" % FRAMES,
                    out, re.M)
    b.check(got and got.group(3) == str(FRAMES),
            "frames from the namespace and back: %r" % out)
    # Every frame came back, so the capture device saw each one; it may
    # have dropped copies sent again while its buffer was full.
    r2.send("stats\n")
    st = r2.expect(r"^ubpfecho: em1 received (\d+) echoed (\d+)$", 30)
    b.check(st.group(1) == st.group(2) and int(st.group(1)) >= FRAMES,
            "r2's em1 counts %s after %s" % (st.group(0), got.group(0)))
    return tap, got.group(1), int(got.group(2))


def at_once(jobs):
    """The results of jobs ({name: (function, arguments...)}) run side by
    side: a tshark spends most of its time starting."""
    with ThreadPoolExecutor(len(jobs)) as pool:
        running = {k: pool.submit(*job) for k, job in jobs.items()}
        return {k: f.result() for k, f in running.items()}


def gone(ns, tap):
    """Whether the namespace and its tap have left the machine (a
    namespace's devices go once its last user has)."""
    netns = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout
    return ns.name not in netns.split() and (": %s:" % tap) not in links and \
        not os.path.exists("/run/netns/" + ns.name)


def test_one_set_of_boots(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="ubpfecho", ports=2)
        h = b.linux("h1", programs=[ECHO], kmods=linux_guest.NET_KMODS)
        w = b.wire("w1")
        # Two more of our kernels, and a namespace, ready before Linux is.
        r2 = b.ours("r2", program="ubpfecho", ports=2)
        r3 = b.ours("r3", program="ubpfecho", ports=2, append="bpf.port_up=1")
        ns = b.namespace("ns1")
        to_linux = b.link(r.port(0), h.port(0))
        to_wire = b.link(r.port(1), w)
        between = b.link(r2.port(0), r3.port(1))
        to_ns = b.link(r2.port(1), ns)
        r.append = "bpf.port_up=1 ubpfecho.mac=%s ubpfecho.peer=%s" % (
            r.port(0).mac, h.port(0).mac)
        r.ready_pattern = r"^ubpfecho: ready em0 1 em1 1 addresses 1$"
        r2.append = "bpf.port_up=1 ubpfecho.mac=%s ubpfecho.peer=%s" % (
            r2.port(0).mac, r3.port(1).mac)
        b.start()
        # While the guest boots: r2 and r3, and the namespace.
        for n, want in ((r2, "1"), (r3, "0")):
            n.expect(r"^ubpfecho: ready em0 1 em1 1 addresses %s$" % want, netbench.BOOT_BOUND)
        ours_to_ours(b, r2, r3)
        tap, ns_mac, ns_sent = namespace_to_ours(b, r2, ns)
        b.ready()

        # The guest: its tools, its modules, an echo and a capture of its own.
        loaded = h.run("cut -d' ' -f1 /proc/modules").split()
        missing = [k for k in linux_guest.NET_KMODS if k not in loaded]
        b.check(not missing, "modules not loaded in the guest: %s" % missing)
        h.run("ip link set eth0 up")
        info = h.run("ethtool -i eth0")
        b.check("driver: e1000" in info.splitlines(), "ethtool -i eth0: %r" % info)
        # Immediate mode: otherwise frames wait in the capture ring's open
        # block for its timeout, and the kill below can come first.
        h.run("tcpdump -i eth0 -nn -U --immediate-mode -w eth0.pcap ether proto 0x88b5 "
              "> tcpdump.log 2>&1 &")
        h.run("linux_echo 600 > echo.log 2>&1 &")
        waited = h.run("for i in $(seq 250); do grep -q 'listening on' tcpdump.log && "
                       "grep -q ready echo.log && break; sleep 0.2; done; "
                       "cat tcpdump.log echo.log")
        b.check("linux-echo: ready" in waited and "listening on eth0" in waited,
                "the guest's echo and capture did not start: %r" % waited)

        # Our program's frames through the capture device, echoed by Linux.
        r.send("send %d\n" % FRAMES)
        got = r.expect(r"^ubpfecho: sent (\d+) echoed (\d+) bad (\d+)$", 90)
        b.check(got.groups() == (str(FRAMES), str(FRAMES), "0"),
                "frames through the Linux echo: %s" % got.group(0))
        # Read once tcpdump has written out and gone, however long that takes.
        seen = h.run("kill $(pidof tcpdump); while pidof tcpdump > /dev/null; do sleep 0.1; done; "
                     "tcpdump -nn -e -r eth0.pcap 2>/dev/null | "
                     "grep -c '^.* %s > %s'" % (r.port(0).mac, h.port(0).mac), status=None)
        b.check(seen.strip().isdigit() and int(seen) >= FRAMES,
                "the guest's tcpdump saw %r of our frames" % seen)

        # Crafted frames into the second port come back whole.
        w.drain(0.5)
        table = crafted(r.port(1).mac)
        for name, pkt, _ in table:
            want = bytes(pkt)
            swapped = want[6:12] + want[:6] + want[12:]
            back = frames.exchange(w, pkt, lambda f: bytes(f)[12:len(want)] == want[12:], 20)
            b.check(back is not None and padded(bytes(back)) == padded(swapped),
                    "crafted %s: sent %s, got %r" % (name, want.hex(),
                                                     back and bytes(back).hex()))
        r.send("stats\n")
        st = r.expect(r"^ubpfecho: em1 received (\d+) echoed (\d+)$", 30)
        b.check(st.group(1) == st.group(2) and int(st.group(1)) >= len(table),
                "em1's counts: %s" % st.group(0))

    # The captures, decoded after the machines stopped (pcaps complete),
    # while the namespace goes.
    ours, echoes = [r.port(0).mac], [r.port(1).mac]
    pair = [r2.port(0).mac, r3.port(1).mac]
    ns_side = [r2.port(1).mac, ns_mac]
    got = at_once({
        "linux bad": (frames.not_well_formed, to_linux["pcap"], ours),
        "linux": (frames.sent_by, to_linux["pcap"], ours),
        "wire bad": (frames.not_well_formed, to_wire["pcap"], echoes),
        "wire": (frames.sent_by, to_wire["pcap"], echoes, ("frame.number", "frame.protocols")),
        "pair bad": (frames.not_well_formed, between["pcap"], pair),
        "pair": (frames.sent_by, between["pcap"], pair, SENT),
        "ns bad": (frames.not_well_formed, to_ns["pcap"], ns_side),
        "ns": (frames.sent_by, to_ns["pcap"], ns_side, SENT),
        "ns gone": (netbench.em_peer.wait_for, lambda: gone(ns, tap), 60),
    })
    check(got["linux bad"] == [], b,
          "frames our kernel sent to Linux that tshark rejects: %r" % got["linux bad"])
    sent = got["linux"]
    check(len(sent) >= FRAMES and all(row[1] == h.port(0).mac and int(row[2], 16) == 0x88b5
                                      for row in sent),
          b, "our frames on the Linux link: %r" % sent[:4])
    bad = sum(1 for _, _, malformed in table if malformed)
    check(len(got["wire bad"]) == bad, b,
          "tshark flags %d of our echoes, not the %d malformed ones: %r"
          % (len(got["wire bad"]), bad, got["wire bad"]))
    protos = [row[1] for row in got["wire"]]
    for layers in ("eth:ethertype:ip:udp", "eth:ethertype:ip:icmp",
                   "eth:ethertype:arp"):
        check(any(p.startswith(layers) for p in protos), b,
              "no echo decoded as %s: %r" % (layers, protos))

    # Between two of our kernels: what each sent the other, well formed.
    check(got["pair bad"] == [], b,
          "frames between our kernels that tshark rejects: %r" % got["pair bad"])
    for src, dst in (pair, pair[::-1]):
        rows = [row for row in got["pair"] if row[1] == src]
        check(len(rows) >= FRAMES and all(row[2] == dst and int(row[3], 16) == 0x88b5
                                          for row in rows),
              b, "frames from %s on the link between our kernels: %r" % (src, rows[:4]))
    # The namespace's link: every frame it sent, and our echoes, well formed.
    check(got["ns bad"] == [], b,
          "frames on the namespace's link that tshark rejects: %r" % got["ns bad"])
    def on_ns_link(src, dst):
        rows = [row for row in got["ns"] if row[1] == src]
        check(all(row[2] == dst and int(row[3], 16) == 0x88b5 for row in rows), b,
              "frames from %s on the namespace's link: %r" % (src, rows[:4]))
        return len(rows)
    n = on_ns_link(ns_mac, r2.port(1).mac)
    check(n == ns_sent, b, "the capture holds %d frames from the namespace, not %d"
          % (n, ns_sent))
    n = on_ns_link(r2.port(1).mac, ns_mac)
    check(n >= FRAMES, b, "the capture holds %d of our echoes into the namespace" % n)
    check(got["ns gone"], b, "the namespace %s or its tap %s is still there" % (ns.name, tap))


def host_interfaces():
    """This machine's own interfaces: the one its default route leaves by
    first, then every other (loopback among them)."""
    route = subprocess.run(["ip", "-o", "route", "show", "default"], capture_output=True,
                           text=True).stdout
    return list(dict.fromkeys(re.findall(r"\bdev (\S+)", route) +
                              sorted(os.listdir("/sys/class/net"))))


def test_refuses_links_outside_the_bench(m):
    real = host_interfaces()
    b = netbench.Bench(m)
    r = b.ours("r1")
    other = netbench.Bench(m).wire("x1")
    cases = [("this machine's interface %s" % name,
              lambda name=name: b.link(r.port(0), name)) for name in real] + [
        ("another bench's wire", lambda: b.link(r.port(0), other)),
        ("a port to its own machine", lambda: b.link(r.port(0), r.port(0))),
        ("two wires", lambda: b.link(b.wire("w1"), b.wire("w2"))),
    ]
    for what, make in cases:
        try:
            make()
        except ValueError:
            continue
        raise Failure("the bench took a link to %s" % what)
    # A tap the bench made for r1, as its links would record it.
    mine = netbench.NS_PREFIX + "t9"
    b.made_taps.append((mine, None, r))
    cmd = ["qemu", "-netdev", "socket,id=p0,udp=127.0.0.1:1,localaddr=127.0.0.1:2"]
    tap = "tap,id=p0,ifname=%s,script=no,downscript=no"
    bad = [["-netdev", tap % name] for name in real] + [
        ["-netdev", "user,id=p0"], ["-netdev", "tap,id=p0,ifname=%s" % mine],
        ["-netdev", "tap,id=p0,ifname=%s,downscript=no" % mine],
        ["-netdev", (tap % mine) + ",helper=/bin/true"],
        ["-netdev", (tap % mine) + ",br=" + real[0]],
        ["-netdev", "socket,id=p0,udp=10.0.0.1:1,localaddr=127.0.0.1:2"],
        ["-netdev", "socket,id=q9,udp=127.0.0.1:1,localaddr=127.0.0.1:2"],
        ["-nic", "user"]]
    for args in bad:
        try:
            b._refuse_foreign_netdevs(r, cmd + args)
        except ValueError:
            continue
        raise Failure("the bench took QEMU arguments %r" % args)
    b._refuse_foreign_netdevs(r, cmd)
    b._refuse_foreign_netdevs(r, ["qemu", "-netdev", tap % mine])
    b.close()

    # A port that names the default route's interface is refused by
    # start() before any machine, namespace or tap exists.
    b = netbench.Bench(m)
    r = b.ours("r1")
    b.link(b.ours("r2").port(0), b.namespace("ns1"))
    r.port(0).tap = real[0]
    try:
        b.start()
    except ValueError as e:
        why = str(e)
    else:
        b.close()
        raise Failure("the bench started a machine on %s" % real[0])
    b.close()
    check(all(n.proc is None for n in b.nodes) and not b.made_namespaces and not b.made_taps and
          not os.path.exists("/run/netns/" + b.namespaces[0].name), b,
          "a refused start made something first (%s)" % why)
    check(real[0] in why and "refused" in why, b, "the refusal: %s" % why)


def test_udp_ports_reserved_across_tests(m):
    """The UDP ports handed to emulators stay reserved for every test of
    the machine: with the ledger holding all of the range but three ports
    and one lapsed reservation, two asks get those four, and the next ask
    is refused with the reason."""
    saved = em_peer.LEDGER
    em_peer.LEDGER = os.path.join(m.tmp, "udp-ports")
    try:
        low, high = em_peer.port_range()
        now = time.time()
        lapsed = low + 11
        free = [p for p in (low + 7, lapsed, (low + high) // 2, high - 3) if bindable(p)]
        with open(em_peer.LEDGER, "w") as f:
            f.writelines("%d %.3f\n" % (p, now - 1000 if p == lapsed else now)
                         for p in range(low, high + 1) if p not in free or p == lapsed)
        got = em_peer.free_udp_ports(2) + em_peer.free_udp_ports(len(free) - 2)
        if sorted(got) != sorted(free):
            raise Failure("ports outside the reservations %r, handed out %r" % (free, got))
        try:
            em_peer.free_udp_ports(1)
        except OSError as e:
            if "reserved" not in str(e):
                raise Failure("the refusal: %s" % e)
        else:
            raise Failure("a port was handed out with every free one reserved")
    finally:
        em_peer.LEDGER = saved


def bindable(port):
    """Not bound by anything of the machine now."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def test_hung_machine_killed_at_its_bound(m):
    """A machine that never prints its ready line is killed at its bound,
    and the failure holds the console of every party."""
    bound = 4
    text = None
    try:
        with netbench.Bench(m) as b:
            ok = b.ours("ok", program="ubpfecho", ports=0,
                        ready=r"^ubpfecho: ready em0 0 em1 0 addresses 0$")
            hung = b.ours("hung", program="ubpfecho", ports=0, bound=bound,
                          ready=r"^netbench: never printed$")
            b.start()
            b.ready()
    except Failure as e:
        text = str(e)
        failed = time.monotonic()
    check(text is not None, b, "a machine that never got ready did not fail the bench")
    check(not ok.alive() and not hung.alive(), b, "a machine outlived its bench")
    # At its bound, not at the end of the wait for its ready line.
    check(hung.killed and bound <= failed - hung.started < bound + 60, b,
          "hung was not killed at its bound of %ds: %s" % (bound, text))
    heads = re.findall(r"^==== (\w+) \(ours, ([^)]*)\)$", text, re.M)
    check(heads == [("ok", "running"), ("hung", "killed after its bound of %ds" % bound)], b,
          "the parties in the failure: %r\n%s" % (heads, text))
    check(text.startswith("hung: no ") and "(it ended)" in text.splitlines()[0], b,
          "the failure does not say hung ended: %s" % text.splitlines()[0])
    # Each party's console, as far as it got, is in the failure.
    check("ubpfecho: ready em0 0 em1 0 addresses 0" in ok.text() and ok.text() in text and
          "boot: kernel" in hung.text() and hung.text() in text, b,
          "the consoles are not in the failure:\n%s" % text)


class StandInGuest(netbench.Linux):
    """A guest of the bench's Linux kind whose machine is a shell script:
    each boot prints the next line of boots and ends, but the one that
    prints the shell's ready line, so that what the bench does with a guest that panics in its boot
    is seen without waiting for one."""

    def __init__(self, bench, name, boots, counter):
        super().__init__(bench, name, None, (), (), 0, bench.bound)
        self.boots = boots
        self.counter = counter

    def command(self):
        lines = " ".join("'%s'" % b for b in self.boots)
        return ["sh", "-c", 'n=$(cat %s 2>/dev/null || echo 0); echo $((n + 1)) > %s; '
                'set -- %s; shift $n; echo "$1"; case "$1" in *"shell ready") sleep 600;; esac; '
                'exit 1' % (self.counter, self.counter, lines)]


def test_guest_panicking_in_its_boot(m):
    """A Linux guest that panics in its boot, before its ready line, is
    booted once more and the bench goes on; one that panics again fails
    the bench with both consoles."""
    panic = "Kernel panic - not syncing: PANIC in the early boot"
    cases = [
        ("once", [panic, netbench.LINUX_READY], True, 2),
        ("twice", [panic, panic + " again", netbench.LINUX_READY], False, 2),
        # A guest that ends without a panic is not booted again.
        ("no panic", ["ended", netbench.LINUX_READY], False, 1),
    ]
    for what, boots, ready, runs in cases:
        counter = tempfile.mktemp(prefix="netbench-boots-")
        text = None
        try:
            with netbench.Bench(m) as b:
                g = StandInGuest(b, "g", boots, counter)
                b.nodes.append(g)
                b.start()
                b.ready(timeout=30)
        except Failure as e:
            text = str(e)
        with open(counter) as f:
            booted = int(f.read())
        os.unlink(counter)
        check(booted == runs, b, "%s: the guest was booted %d times, not %d" % (what, booted, runs))
        if ready:
            check(text is None, b, "%s: the bench failed: %s" % (what, text))
            continue
        check(text is not None, b, "%s: the bench did not fail" % what)
        if runs == 2:
            check(panic in text and panic + " again" in text, b,
                  "%s: the failure lacks a console: %s" % (what, text))


if __name__ == "__main__":
    main([test_one_set_of_boots, test_refuses_links_outside_the_bench,
          test_udp_ports_reserved_across_tests,
          test_hung_machine_killed_at_its_bound, test_guest_panicking_in_its_boot])
