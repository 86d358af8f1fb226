#!/usr/bin/env python3
"""Initial sequence numbers differ from boot to boot: our kernel boots
twice with the same image and the same configuration (uifaddr, em0
10.9.0.1/24, utcp's echo listener), and each time the same SYN from the
other end of em0's link (scapy: the same ports, the same sequence
number) is answered with its SYN-ACK. The two SYN-ACKs' sequence numbers
differ, and neither boot warns that the random source was not seeded
before its first ISN."""

from systest import main  # noqa: E402
import netbench  # noqa: E402
import tcpkit  # noqa: E402
from tcpkit import TCP, Conn  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, WIRE_IP = "10.9.0.1", "10.9.0.2"
WIRE_MAC = "02:00:00:00:77:09"
READY = r"^uifaddr: ready 1$"
ECHO_PORT, SPORT, ISS = 6010, 42000, 123456
UNSEEDED = "random source not seeded before the first ISN"


def one_boot(m, b_name):
    """The sequence number of the SYN-ACK this boot answers with, and
    whether its console warned of an unseeded source."""
    with netbench.Bench(m, bound=300) as b:
        img = root_with_program(m, "uifaddr", files=[tcpkit.utcp_file(m)])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % OURS)
        w = b.wire("w1")
        b.link(r.port(0), w)
        b.start()
        b.ready()
        peer = tcpkit.Peer(w, WIRE_MAC, WIRE_IP, r.port(0).mac, OURS)
        b.check(peer.introduce(), "%s: our kernel does not answer ARP" % b_name)
        tcpkit.utcp(r, "echo", port=ECHO_PORT)
        c = Conn(peer, ECHO_PORT, sport=SPORT, iss=ISS)
        synack = c.syn()
        b.check(synack is not None, "%s: no SYN-ACK" % b_name)
        c.reset()
        return synack[TCP].seq, UNSEEDED in r.text()


def test_tcp_isn_differs_between_boots(m):
    first, warned1 = one_boot(m, "first boot")
    second, warned2 = one_boot(m, "second boot")
    if first == second or warned1 or warned2:
        raise AssertionError("ISNs %#x and %#x, unseeded warnings %r %r"
                             % (first, second, warned1, warned2))


if __name__ == "__main__":
    main([test_tcp_isn_differs_between_boots])
