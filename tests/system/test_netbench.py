#!/usr/bin/env python3
"""The network test bench, used whole in one set of boots: our kernel with
two e1000 ports, the Debian Linux guest on the first link and a Python end
(crafted frames) on the second. A user program of ours sends raw frames
through a capture device and the guest echoes them with an AF_PACKET
program while its own tcpdump watches; the guest's network modules load;
crafted frames sent into the second port come back byte for byte; tshark
decodes both links' captures, and every frame our kernel sent is well
formed, except the malformed frames it was asked to echo, which tshark
flags. Then the bench's refusals: a link to anything not of the bench."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, Failure  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, ARP, IP, UDP, ICMP, Raw  # noqa: E402
import linux_guest  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ECHO = os.path.join(TOP, "bench", "em", "linux_echo.c")
WIRE_MAC = "02:00:00:00:77:01"
FRAMES = 16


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


def test_linux_peer_crafted_frames_and_captures(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="ubpfecho", ports=2)
        h = b.linux("h1", programs=[ECHO], kmods=linux_guest.NET_KMODS)
        w = b.wire("w1")
        to_linux = b.link(r.port(0), h.port(0))
        to_wire = b.link(r.port(1), w)
        r.append = "bpf.port_up=1 ubpfecho.mac=%s ubpfecho.peer=%s" % (
            r.port(0).mac, h.port(0).mac)
        r.ready_pattern = r"^ubpfecho: ready em0 1 em1 1 addresses 1$"
        b.start()
        b.ready()

        # The guest: its tools, its modules, an echo and a capture of its own.
        loaded = h.run("cut -d' ' -f1 /proc/modules").split()
        missing = [k for k in linux_guest.NET_KMODS if k not in loaded]
        b.check(not missing, "modules not loaded in the guest: %s" % missing)
        h.run("ip link set eth0 up")
        info = h.run("ethtool -i eth0")
        b.check("driver: e1000" in info.splitlines(), "ethtool -i eth0: %r" % info)
        h.run("tcpdump -i eth0 -nn -U -w eth0.pcap ether proto 0x88b5 "
              "> tcpdump.log 2>&1 &")
        h.run("linux_echo 600 > echo.log 2>&1 &")
        waited = h.run("for i in $(seq 100); do grep -q 'listening on' tcpdump.log && "
                       "grep -q ready echo.log && break; sleep 0.2; done; "
                       "cat tcpdump.log echo.log")
        b.check("linux-echo: ready" in waited and "listening on eth0" in waited,
                "the guest's echo and capture did not start: %r" % waited)

        # Our program's frames through the capture device, echoed by Linux.
        r.send("send %d\n" % FRAMES)
        got = r.expect(r"^ubpfecho: sent (\d+) echoed (\d+) bad (\d+)$", 90)
        b.check(got.groups() == (str(FRAMES), str(FRAMES), "0"),
                "frames through the Linux echo: %s" % got.group(0))
        seen = h.run("kill $(pidof tcpdump); sleep 1; tcpdump -nn -e -r eth0.pcap 2>/dev/null | "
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

    # The captures, decoded after the machines stopped (pcaps complete).
    ours = [r.port(0).mac]
    check(frames.not_well_formed(to_linux["pcap"], ours) == [], b,
          "frames our kernel sent to Linux that tshark rejects: %r"
          % frames.not_well_formed(to_linux["pcap"], ours))
    sent = frames.sent_by(to_linux["pcap"], ours)
    check(len(sent) >= FRAMES and all(row[1] == h.port(0).mac and int(row[2], 16) == 0x88b5
                                      for row in sent),
          b, "our frames on the Linux link: %r" % sent[:4])
    flagged = frames.not_well_formed(to_wire["pcap"], [r.port(1).mac])
    bad = sum(1 for _, _, malformed in table if malformed)
    check(len(flagged) == bad, b,
          "tshark flags %d of our echoes, not the %d malformed ones: %r"
          % (len(flagged), bad, flagged))
    protos = [row[1] for row in frames.sent_by(to_wire["pcap"], [r.port(1).mac],
                                               ("frame.number", "frame.protocols"))]
    for layers in ("eth:ethertype:ip:udp", "eth:ethertype:ip:icmp",
                   "eth:ethertype:arp"):
        check(any(p.startswith(layers) for p in protos), b,
              "no echo decoded as %s: %r" % (layers, protos))


def test_refuses_links_outside_the_bench(m):
    b = netbench.Bench(m)
    r = b.ours("r1")
    other = netbench.Bench(m).wire("x1")
    cases = [
        ("a host interface by name", lambda: b.link(r.port(0), "eth0")),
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
    cmd = ["qemu", "-netdev", "socket,id=p0,udp=127.0.0.1:1,localaddr=127.0.0.1:2"]
    for bad in (["-netdev", "user,id=p0"], ["-netdev", "tap,id=p0,ifname=eth0"],
                ["-netdev", "socket,id=p0,udp=10.0.0.1:1,localaddr=127.0.0.1:2"],
                ["-netdev", "socket,id=q9,udp=127.0.0.1:1,localaddr=127.0.0.1:2"],
                ["-nic", "user"]):
        try:
            b._refuse_foreign_netdevs(r, cmd + bad)
        except ValueError:
            continue
        raise Failure("the bench took QEMU arguments %r" % bad)
    b._refuse_foreign_netdevs(r, cmd)
    b.close()


if __name__ == "__main__":
    main([test_linux_peer_crafted_frames_and_captures, test_refuses_links_outside_the_bench])
