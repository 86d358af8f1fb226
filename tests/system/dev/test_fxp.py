#!/usr/bin/env python3
"""The 8255x driver on QEMU's device models, its far end a tap device in a
network namespace the test makes, with scapy on it (fxp_peer.py). Each of
the i82557b, i82558b, i82559er and i82550 models attaches as fxp0 with the
address QEMU gave it, is configured up as device 1 and passes one frame
each way through /dev/bpf0. On the i82559er a user program writes frames
through /dev/bpf0 on fxp0 that scapy receives intact, reads back the
frames scapy sends, and runs the diagnostics device (root only, its
refusals, both test modes): tshark decodes every test frame that reached
the wire, and the peer returns them to complete the receive side."""
import os
import re
import subprocess

from systest import main, check  # noqa: E402
import netbench  # noqa: E402

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "fxp_peer.py")
PYTHON = "/usr/bin/python3"
SRC = "02:00:00:00:00:42"        # the source address of the program's frames
DEST = "02:00:00:00:ff:07"       # the mode-2 destination the program sets
TRAIN = 3001                     # bytes of each test-frame train


class Peer:
    """fxp_peer.py on the namespace's tap."""

    def __init__(self, b, ns, pcap):
        tap = ns.taps[0]
        ns.run("ip", "link", "set", "lo", "up")
        ns.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
        ns.run("ip", "link", "set", tap, "up")
        self.b = b
        self.pcap = pcap
        self.proc = subprocess.Popen(ns.command(PYTHON, PEER, tap, pcap),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.expect("peer: ready")

    def expect(self, line):
        got = self.proc.stdout.readline().strip()
        self.b.check(got == line, "the peer said %r, not %r" % (got, line))

    def send(self, n, dst):
        self.proc.stdin.write("send %d %s\n" % (n, dst))
        self.proc.stdin.flush()
        self.expect("peer: sent %d" % n)

    def finish(self):
        """Ends the peer; the frames it captured (rdpcap)."""
        self.proc.stdin.close()
        self.b.check(self.proc.wait(120) == 0, "the peer failed")
        from scapy.all import rdpcap
        got = [bytes(p) for p in rdpcap(self.pcap)]
        print("peer captured: %s" % ", ".join("%s/%d" % (f[12:14].hex(), len(f)) for f in got))
        return got


def pattern(seq, k):
    return (seq * 7 + k * 3 + 1) & 0xff


def written(seq):
    """The frame seq the program writes through /dev/bpf0."""
    size = 60 if seq & 1 else 1514
    head = b"\xff" * 6 + bytes.fromhex(SRC.replace(":", "")) + b"\x88\xb5" + \
        seq.to_bytes(4, "big")
    return head + bytes(pattern(seq, k) for k in range(18, size))


def run_program(m, model, quick):
    """Boots ufxp beside fxp0 on the model and serves it; the guest, the
    frames the peer captured, the bench's directory."""
    frames = 1 if quick else 8
    reads = 1 if quick else 6
    append = "fxp.port_up=1" + (" ufxp.quick=1" if quick else "")
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="ufxp", append=append, nic=model,
                   ready=r"^ufxp: ready write$")
        ns = b.namespace("peer")
        b.link(r.port(0), ns)
        b.start()
        b.ready()
        mac = r.port(0).mac
        text = r.text()
        b.check(("fxp0: Ethernet address " + mac) in text,
                "%s: fxp0 does not carry QEMU's address %s" % (model, mac))
        b.check("fxp: fxp0 configured up, error 0 index 1" in text,
                "%s: fxp0 not configured up as device 1" % model)
        peer = Peer(b, ns, os.path.join(b.dir, "peer-%s.pcap" % model))
        try:
            r.send("go\n")
            r.expect(r"^ufxp: wrote %d$" % frames, 60)
            r.expect(r"^ufxp: ready read$", 60)
            peer.send(reads, mac)
            r.expect(r"^ufxp: read frames %d intact %d$" % (reads, reads), 90)
            r.expect(r"^ufxp: done, 0 failed$", 120)
        finally:
            got = peer.finish()
        for seq in range(1, frames + 1):
            b.check(written(seq) in got, "%s: frame %d did not arrive intact" % (model, seq))
        return r.text(), got, b.pcap(r.port(0).link), mac


def test_every_model_attaches_and_passes_frames(m):
    for model in os.environ.get("FXP_MODELS", "i82557b i82558b i82559er i82550").split():
        text, _, _, _ = run_program(m, model, quick=True)
        assert "panic" not in text, text


def tshark_rows(pcap, fields, filt):
    out = subprocess.run(["tshark", "-r", pcap, "-Y", filt, "-T", "fields"] +
                         sum([["-e", f] for f in fields], []),
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return [row.split("\t") for row in out.stdout.splitlines()]


def test_bpf_and_diagnostics_on_i82559er(m):
    text, got, _, mac = run_program(m, "i82559er", quick=False)
    lines = text.splitlines()
    for want in ("ufxp: wrote 8", "ufxp: read frames 6 intact 6",
                 "ufxp: diag open root 1 user errno 13",
                 "ufxp: diag mode 1 on 0 second mode 16 short 22 long 22 send 0 match 1 "
                 "other mode send 22 off 0",
                 "ufxp: diag mode 2 dest 0 on 0 send 0 match 1 min 0 match 1 leave 0"):
        assert want in lines, "missing %r\n%s" % (want, text)
    # Every test frame on the wire, as tshark decodes the peer's capture:
    # the port's address as source, type 0xadde, the destination of its
    # mode, at most 1500 bytes of payload. The mode-2 trains (3001 bytes
    # and 46) are on the wire whole: 1500, 1500 and 1 payload bytes (the
    # short frames padded), then 46.
    from scapy.all import wrpcap, Ether
    path = os.path.join(m.tmp, "fxp-peer.pcap")
    wrpcap(path, [Ether(f) for f in got])
    rows = tshark_rows(path, ["eth.src", "eth.dst", "eth.type", "frame.len"],
                       "eth.type == 0xadde")
    assert rows, "tshark sees no test frame"
    for src, dst, etype, length in rows:
        assert src == mac and dst in (mac, DEST) and etype == "0xadde" and \
            14 < int(length) <= 1514, "a test frame of layout %r" % ([src, dst, etype, length],)
    to_dest = [int(length) for src, dst, etype, length in rows if dst == DEST]
    assert len(to_dest) == 4 and to_dest[:2] == [1514, 1514] and 15 <= to_dest[2] <= 60 \
        and to_dest[3] == 60, "mode-2 frames on the wire: %r" % to_dest


def test_board_slot_map_names_the_ports(m):
    """On a board model with an 8255x slot map (the teknor signature: the
    management port at slot 0x13, the internal port at 0x10 used by a
    whole chassis), only the ports the map enables become interfaces,
    with the map's units; a third controller elsewhere has none."""
    sig = os.path.join(m.tmp, "teknor.sig")
    with open(sig, "wb") as f:
        f.write(b"rOnKeT" + b" " * 8 + bytes([3, 0, 1, 4]))
    macs = {0x13: "52:54:00:12:34:13", 0x10: "52:54:00:12:34:10", 0x11: "52:54:00:12:34:11"}
    extra = ["-device", "loader,file=%s,addr=0xf1000,force-raw=on" % sig]
    for i, (slot, mac) in enumerate(sorted(macs.items())):
        extra += ["-netdev", "hubport,id=h%d,hubid=%d" % (i, 200 + i),
                  "-device", "i82559er,netdev=h%d,mac=%s,addr=0x%x" % (i, mac, slot)]
    r = m.boot(append="fxp.port_up=1", marker=r"^Trying to mount root", timeout=240,
               extra=extra)
    lines = r.output.splitlines()
    attached = [l for l in lines if re.match(r"^fxp\d+: <Intel .*> .* at device", l)]
    check(len(attached) == 3, r, "three controllers attach on the bus: %r" % attached)
    check("fxp0: Ethernet address " + macs[0x13] in lines, r,
          "the management port is fxp0 with its EEPROM's address")
    check("fxp: fxp0 configured up, error 0 index 1" in lines, r, "fxp0 is device 1")
    # The chassis is whole: the internal port's address is the platform's.
    check("fxp1: Ethernet address " + macs[0x10] not in lines, r,
          "fxp1 kept its EEPROM's address")
    named = sorted(set(re.findall(r"^(fxp\d+): Ethernet address", r.output, re.M)))
    check(named == ["fxp0", "fxp1"], r, "ports named by the map: %r" % named)
    check("fxp: fxp1 configured up, error 0 index 2" in lines, r, "fxp1 is device 2")
    check(not any(macs[0x11] in l for l in lines if "Ethernet address" in l), r,
          "the controller the map does not name became an interface")


if __name__ == "__main__":
    main([test_every_model_attaches_and_passes_frames, test_bpf_and_diagnostics_on_i82559er,
          test_board_slot_map_names_the_ports])
