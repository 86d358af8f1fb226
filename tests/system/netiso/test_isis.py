#!/usr/bin/env python3
"""IS-IS against FRR. Our kernel runs uisis, which makes the ISO family
on em0 with its NET through the routing socket and speaks IS-IS on the
IS-IS PDU socket: each LAN hello it receives, with its sender's MAC and
receiving unit, it answers with a level-1 LAN hello that lists the sender
as neighbour. Debian's FRR (zebra and isisd) runs in a network namespace
of the bench on a tap device joined to our em0, in area 49.0001 at level
1. FRR's hellos reach our socket, FRR hears itself listed, and `vtysh -c
"show isis neighbor"` shows our system Up. tshark decodes every frame we
sent as 802.2 LLC (SAPs 0xFE, UI) carrying a valid IS-IS PDU, each to the
all-level-1-ISs group address."""
import os
import re
import shutil
import subprocess
import tempfile
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

NET = "490001111111111111"
OUR_ID = "1111.1111.1111"
FRR_NET = "49.0001.2222.2222.2222.00"
READY = r"^uisis: ready 1$"
ALL_L1_IS = "01:80:c2:00:00:14"
FRR = "/usr/lib/frr"


class Frr:
    """zebra and isisd in the namespace, their sockets and files in a
    folder of their own (owned by the frr user they run as)."""

    def __init__(self, ns, tap):
        self.ns = ns
        self.dir = tempfile.mkdtemp(prefix="isis-frr-")
        shutil.chown(self.dir, "frr", "frr")
        os.chmod(self.dir, 0o755)
        self.write("zebra.conf", "hostname zebra\n")
        self.write("isisd.conf", "hostname isisd\n"
                   "interface %s\n ip router isis t1\n isis circuit-type level-1\n"
                   "router isis t1\n net %s\n is-type level-1\n" % (tap, FRR_NET))

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        shutil.chown(path, "frr", "frr")

    def start(self):
        for d in ("zebra", "isisd"):
            self.ns.run(os.path.join(FRR, d), "-d", "-f", os.path.join(self.dir, d + ".conf"),
                        "-i", os.path.join(self.dir, d + ".pid"),
                        "-z", os.path.join(self.dir, "zserv.api"), "--vty_socket", self.dir,
                        timeout=60)

    def vtysh(self, cmd):
        return self.ns.run("vtysh", "--vty_socket", self.dir, "-c", cmd, timeout=60,
                           status=None)

    def stop(self):
        for d in ("isisd", "zebra"):
            try:
                with open(os.path.join(self.dir, d + ".pid")) as f:
                    os.kill(int(f.read().strip()), 15)
            except (OSError, ValueError):
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


def test_adjacency_with_frr(m):
    if shutil.which(os.path.join(FRR, "isisd")) is None:
        raise RuntimeError("FRR is not installed (tools/setup.sh)")
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uisis", ports=1, append="uisis.0=em0,0,iso:%s" % NET,
                   ready=READY)
        ns = b.namespace("n1")
        link = b.link(r.port(0), ns)
        b.start()
        b.ready()
        tap = ns.taps[0]
        ns.run("ip", "link", "set", "lo", "up")
        ns.run("ip", "link", "set", tap, "up")
        ns.run("ip", "addr", "add", "10.9.0.2/24", "dev", tap)
        frr = Frr(ns, tap)
        try:
            frr.start()
            # FRR's hellos reach our socket with its MAC; once it has
            # heard ours it lists us.
            r.expect(r"^uisis: hello level 1 from [0-9a-f:]{17} unit \d+ lists-us 0", 90)
            r.expect(r"^uisis: hello level 1 from [0-9a-f:]{17} unit \d+ lists-us 1", 90)
            out = ""
            end = time.monotonic() + 90
            while time.monotonic() < end:
                out = frr.vtysh("show isis neighbor")
                if re.search(r"\bUp\b", out):
                    break
                time.sleep(1)
            b.check(re.search(r"%s|\S+\s+%s\s+\d+\s+Up" % (OUR_ID, tap), out) is not None and
                    re.search(r"\bUp\b", out) is not None,
                    "FRR's neighbour table: %r" % out)
        finally:
            frr.stop()
        mac = r.port(0).mac
    rows = frames.decode(link["pcap"], ["eth.dst", "llc.dsap", "llc.ssap", "llc.control",
                                        "isis.irpd", "isis.type"], "eth.src == %s" % mac)
    b.check(rows, "no frame of ours on the link")
    bad = [row for row in rows if row[0] != ALL_L1_IS or row[1] != "0xfe" or
           row[2] != "0xfe" or row[4] != "0x83" or row[5] != "15"]
    b.check(not bad, "frames of ours that are not level-1 LAN hellos in LLC to %s: %r" % (
        ALL_L1_IS, bad))
    wrong = frames.not_well_formed(link["pcap"], [mac])
    b.check(not wrong, "frames of ours that tshark rejects: %r" % wrong)


if __name__ == "__main__":
    main([test_adjacency_with_frr])
