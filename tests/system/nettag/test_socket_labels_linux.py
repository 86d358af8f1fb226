#!/usr/bin/env python3
"""UDP and raw IPv4 sends that carry a label stack of their own (control
message 112) on a segment with the Linux guest (mpls_router). Our side:
the MPLS family on em0.0 (ulsp run by uifaddr); ulabelsend sends a UDP
datagram under one label and a raw IPv4 datagram under three, both to the
guest's address, through the next hop of the route to it. The guest pops
label 100 to its own stack and its uudp receives the UDP datagram. tshark
checks every labelled frame we sent: Ethertype 0x8847, the entries as
given (the last given on top, only the first one the bottom of the
stack, each with its own TTL) and the inner datagram behind them."""
import os

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS, LINUX = "10.1.0.1", "10.1.0.2"
READY = r"^uifaddr: ready 1$"
UDP_PORT, RAW_PROTO = 7200, 253
UUDP_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "user", "bin", "net",
                      "uudp.c")


def run(r, program, args, pattern):
    """Runs one of our programs through uifaddr; the match of its result."""
    r.send("run /sbin/%s %s\n" % (program, args))
    got = r.expect(pattern + r"\r?\n", 60)
    r.expect(r"^uifaddr: run /sbin/%s status -?\d+\r?\n" % program, 60)
    return got


def test_socket_label_stacks_on_the_wire(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, programs=["ulsp", "ulabelsend"],
                   append="uifaddr.0=em0,0,%s/24" % OURS, ready=READY)
        h = b.linux("h1", programs=[UUDP_C], kmods=["mpls_router"])
        seg = b.segment("s1", [r.port(0), h.port(0)])
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % LINUX)
        h.run("sysctl -qw net.mpls.platform_labels=1024 && "
              "sysctl -qw net.mpls.conf.eth0.input=1 && "
              "sysctl -qw net.ipv4.conf.all.rp_filter=0 && sysctl -qw net.ipv4.conf.lo.rp_filter=0")
        h.run("ip link set lo up && ip -M route add 100 dev lo")
        got = run(r, "ulsp", "family em0 0", r"^ulsp: family em0 0 error (\d+)")
        b.check(got.group(1) == "0", "the MPLS family on em0.0: error %s" % got.group(1))
        # Our side learns the guest's address from its ping, so that the
        # route to it ends in the guest's own next hop.
        out = h.run("ping -c 1 -W 10 %s" % OURS, timeout=60, status=None)
        b.check(" 0% packet loss" in out, "the guest's ping to us: %r" % out)
        h.background("uudp recvone %d 120" % UDP_PORT, "/tmp/u.txt")
        h.wait_file("/tmp/u.txt", "ready", 30)
        got = run(r, "ulabelsend", "udp %s %d 100/33" % (LINUX, UDP_PORT),
                  r"^ulabelsend: udp error (\d+)")
        b.check(got.group(1) == "0", "the labelled UDP send: error %s" % got.group(1))
        out = h.wait_file("/tmp/u.txt", "text", 60)
        b.check(("from %s:" % OURS) in out and "text labelled" in out,
                "the guest did not receive the labelled datagram: %r" % out)
        got = run(r, "ulabelsend", "raw %s %d 100/34 200/35 300/36" % (LINUX, RAW_PROTO),
                  r"^ulabelsend: raw error (\d+)")
        b.check(got.group(1) == "0", "the labelled raw send: error %s" % got.group(1))
        mac = r.port(0).mac
    rows = frames.decode(seg.pcap, ["mpls.label", "mpls.bottom", "mpls.ttl", "ip.proto",
                                    "ip.src", "ip.dst", "udp.dstport"],
                         "eth.src == %s && eth.type == 0x8847" % mac)
    bottom = lambda v: ",".join("1" if x in ("1", "True") else "0" for x in v.split(","))
    got = [(lab, bottom(bot), ttl, proto, src, dst, port)
           for lab, bot, ttl, proto, src, dst, port in rows]
    want = [("100", "1", "33", "17", OURS, LINUX, str(UDP_PORT)),
            ("300,200,100", "0,0,1", "36,35,34", str(RAW_PROTO), OURS, LINUX, "")]
    b.check(got == want, "our labelled frames: %r, not %r" % (got, want))
    bad = frames.not_well_formed(seg.pcap, [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_socket_label_stacks_on_the_wire])
