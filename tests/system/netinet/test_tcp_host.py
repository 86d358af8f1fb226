#!/usr/bin/env python3
"""TCP against the host's own: a network namespace of the bench on a tap
device joined to our em0 (10.10.0.1/24, the namespace 10.10.0.2). The
host's TCP in the namespace sends SIZE random bytes to our utcp echo
listener and reads them back byte-exact, and takes SIZE bytes from our
utcp source. tshark finds every segment we sent well formed with right
checksums."""
import os
import subprocess
import sys

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import tcpkit  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS_NS, NS = "10.10.0.1", "10.10.0.2"
READY = r"^uifaddr: ready 1$"
ECHO_PORT, SINK_PORT = 7100, 7101
SIZE = 4000000

# The host's TCP inside the namespace: "echo HOST PORT SIZE" sends SIZE
# random bytes and reads them back; "sink PORT SIZE" takes one
# connection's bytes. One result line each.
NS_TCP = r"""
import hashlib, os, socket, sys, threading
kind = sys.argv[1]
if kind == "echo":
    host, port, size = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = os.urandom(size)
    s = socket.create_connection((host, port), timeout=600)
    def send():
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
    t = threading.Thread(target=send)
    t.start()
    back = bytearray()
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        back += chunk
    t.join()
    print("namespace: echo sent %d back %d same %d" % (size, len(back), back == data))
else:
    port, size = int(sys.argv[2]), int(sys.argv[3])
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("0.0.0.0", port))
    ls.listen(1)
    ls.settimeout(600)
    print("namespace: sink ready", flush=True)
    c, _ = ls.accept()
    c.settimeout(600)
    got = 0
    while True:
        chunk = c.recv(65536)
        if not chunk:
            break
        got += len(chunk)
    print("namespace: sink got %d" % got)
"""


def namespace_up(b, ns):
    tap = ns.taps[0]
    ns.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
    ns.run("ip", "link", "set", "lo", "up")
    ns.run("ip", "link", "set", tap, "up")
    ns.run("ip", "addr", "add", NS + "/24", "dev", tap)
    # Our first frame to the namespace waits for ARP: the namespace speaks first.
    ns.run("ping", "-c", "1", "-W", "5", OURS_NS, status=None, timeout=60)


def host_tcp(b, r, ns):
    tcpkit.utcp(r, "echo", port=ECHO_PORT)
    out = ns.run(sys.executable, "-c", NS_TCP, "echo", OURS_NS, str(ECHO_PORT), str(SIZE),
                 timeout=900)
    b.check("namespace: echo sent %d back %d same 1" % (SIZE, SIZE) in out,
            "the host's TCP through our echo: %r" % out)
    sink = subprocess.Popen(["ip", "netns", "exec", ns.name, sys.executable, "-c", NS_TCP,
                             "sink", str(SINK_PORT), str(SIZE)],
                            stdout=subprocess.PIPE, text=True)
    try:
        b.check(sink.stdout.readline().strip() == "namespace: sink ready",
                "the namespace's sink did not start")
        cmd, done = tcpkit.UTCP["source"]
        r.send("spawn /bin/utcp %s\n" % (cmd % {"host": NS, "port": SINK_PORT, "bytes": SIZE}))
        m = r.expect(done % {"port": SINK_PORT} + r"\r?\n", 900)
        out, _ = sink.communicate(timeout=600)
    finally:
        if sink.poll() is None:
            sink.kill()
            sink.wait()
    b.check(m.group(1) == str(SIZE) and m.group(3) == "0" and
            ("namespace: sink got %d" % SIZE) in out,
            "our source to the host: %r, the host's sink: %r" % (m.group(0), out))


def test_tcp_host(m):
    with netbench.Bench(m, bound=1200) as b:
        img = root_with_program(m, "uifaddr", files=[tcpkit.utcp_file(m)])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24" % OURS_NS)
        ns = b.namespace("n1")
        link = b.link(r.port(0), ns)
        b.start()
        b.ready()
        namespace_up(b, ns)
        host_tcp(b, r, ns)
        mac = r.port(0).mac
    bad = tcpkit.tcp_not_well_formed(link["pcap"], mac)
    b.check(not bad, "segments we sent that tshark rejects: %r" % bad[:10])
    rows = frames.decode(link["pcap"], ["frame.number", "tcp.checksum.status"],
                         "eth.src == %s && tcp && ip.src == %s" % (mac, OURS_NS), timeout=600,
                         # Each segment alone: reassembling the random
                         # streams for the dissectors' guesses took minutes.
                         prefs=["tcp.check_checksum:TRUE", "tcp.desegment_tcp_streams:FALSE"])
    wrong = [row for row in rows if row[1] != "1"]
    b.check(rows and not wrong, "our segments whose checksum tshark rejects: %r of %d"
            % (wrong[:10], len(rows)))


if __name__ == "__main__":
    main([test_tcp_host])
