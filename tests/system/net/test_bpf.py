#!/usr/bin/env python3
"""The firewall filter store and executor in the booted kernel: a program
is validated, installed, run over a matching key and another, answers the
statistics and log requests, is replaced with its counter carried over,
reset and deleted, and a malformed one is refused. Capture devices in the
booted kernel: a self-test device joins the interface model with its
attach points, bpf0 and bpf1 come from the clone path, attach by name,
filter and read tapped frames behind the extension header, time out,
count drops into full buffers, write frames to the device, refuse
requests once locked, and lose their point when the device leaves the
model. Then a user program, process 1 beside an e1000 port, captures what
a peer outside the guest sends: /dev/bpf0 attached to em0, a filter
behind the extension header, read time-outs, select and kqueue, and a
written frame that leaves the port and is seen as sent."""
from systest import main, check, lines_in_order, selftest_boot
import em_peer
from dev.test_em import Guest
from vfs.test_fifo import root_with_program

MAC0 = "52:54:00:12:34:56"
PEER_MAC = em_peer.mac_bytes("02:00:00:00:00:99")


def test_capture_devices(m):
    r = selftest_boot(m, "selftest=bpf,dfw", timeout=120)
    check("panic" not in r.output, r, "unexpected panic")
    check("selftest: bpf check failed" not in r.output, r, "a self-test check failed")
    lines_in_order(r, [
        # The firewall store and executor, first in the same boot.
        "selftest: dfw install 0 0 index 10 length 580",
        "selftest: dfw match tcp 0 class 7 udp 1 counted 2",
        "selftest: dfw log 0 entries 2 action 0 class 7",
        "selftest: dfw replace 0 carried 2 fresh 0",
        "selftest: dfw reset 0 engines 0 after 0",
        "selftest: dfw delete 0 get 2 bad magic 22",
        "selftest: dfw passed",
        "selftest: bpf device 0 0 points 1 1",
        "selftest: bpf open bpf0 0 again 16",
        "selftest: bpf unattached poll 6 read 6 blen 4096 clamp 32 524288",
        "selftest: bpf setif 0 blen-after 22 dlt 178 name tst0 unknown 6",
        "selftest: bpf setf 513 22 512 14 copyin refused kernel 0",
        # 60 bytes behind "MGC", flags received + TLVs, and the TLVs of the
        # device (encapsulation, its index) and its logical interface
        # (encapsulation, its index, unit 5), least significant byte first;
        # the indexes print as "dev" and "unit" when they are the ones the
        # two got at attach.
        "selftest: bpf record hdrlen 62 caplen 88 datalen 88 ext MGC flags 0x81 tlvs 22:"
        " 3/00 6/02 1/dev 4/unit 5/05000000",
        "selftest: bpf immediate poll 0x41 fionread 342 read 0 bytes 342 records 2"
        " recv 3 drop 0",
        "selftest: bpf timeout one-tick 1 read 0 records 1",
        "selftest: bpf full recv 44 drop 12",
        "selftest: bpf write 0 len 15 short 1",
        "selftest: bpf logical setif 0 name tst05 dlts 0 count 2",
        "selftest: bpf locked setf 1 getblen 0",
        "selftest: bpf removed read 6 points 0 0 descriptors 0",
        "selftest: bpf passed",
    ])


def test_capture_from_a_user_program(m):
    g = Guest(m, "init_path=/sbin/ubpf bpf.port_up=1", [(MAC0, None)],
              modules=[root_with_program(m, "ubpf")])
    try:
        peer = g.peers[0]
        dst = em_peer.mac_bytes(MAC0)
        g.wait_line("ubpf: ready 1", 240)
        for seq in (100, 101):
            peer.send(em_peer.frame(dst, PEER_MAC, 60, seq, ethertype=0x0800))
        for seq in (1, 2, 3):
            peer.send(em_peer.frame(dst, PEER_MAC, 60 + seq, seq))
        g.wait_line("ubpf: ready 2", 60)
        peer.send(em_peer.frame(dst, PEER_MAC, 100, 4))
        got = peer.recv(60)
        check(got is not None and len(got) == 60 and got[:6] == PEER_MAC
              and got[12:14] == b"\x88\xb5" and got[18:33] == b"ubpf wrote this", g,
              "the frame written to the capture device: %r" % got)
        em_peer.wait_for(lambda: any(l.startswith("ubpf: done")
                                     for l in g.text().splitlines()), 60)
    finally:
        g.stop()
    lines = g.text().splitlines()
    failed = [l for l in lines if l.startswith("ubpf: FAILED")]
    check(not failed, g, "failed checks: %s" % failed)
    for want in ("ubpf: open 1 again -1 errno 16 blen 4096",
                 "ubpf: setif 0 name em0 dlt 178 unknown -1 errno 6",
                 "ubpf: setf kernel address -1 errno 14 bad jump -1 errno 22 good 0",
                 "ubpf: select records 3 flags 0x81 seq 1 2 3 recv 5 drop 0",
                 "ubpf: write 60 seen 1 flags 0x80 seq 9",
                 "ubpf: reopened 1",
                 "ubpf: done, 0 failed"):
        check(want in lines, g, "missing %r" % want)


if __name__ == "__main__":
    main([test_capture_devices, test_capture_from_a_user_program])
