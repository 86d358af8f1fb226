#!/usr/bin/env python3
"""Our NFS client over TCP through outages of a server no one here wrote:
the Linux guest's kernel NFS server (served as in test_nfs_linux), joined
to our kernel's em0 through a segment of the bench, so that the wire can
be cut and joined again while both machines keep their links up.

unfsmnt's outage mode runs five times, each on a fresh version 3 mount
over TCP that has written and fsynced a first piece of its file:
- hard, the server's nfsd stopped (rpc.nfsd 0, which closes its
  connections and refuses new ones) until the kernel logs "not
  responding", and started again: the 30 pieces of the file are all
  written and fsynced;
- hard, the wire cut until then: the same;
- soft, nfsd stopped: a call fails with an error (ETIMEDOUT, or EIO or
  EINTR when the mount was given up while it reconnected) instead of
  waiting, and once nfsd is back one more piece is written;
- soft, the wire cut: the same;
- interruptible (hard), nfsd stopped: the process writing is sent SIGINT
  once the kernel logs "not responding", and its call returns EINTR; once
  nfsd is back one more piece is written.
On each hard mount the kernel logged "is alive again" once and "not
responding" once (twice where the call waited on past the 30 s after
which it says so again). Every file reads back whole, byte for byte, and the
server's copy has the same SHA-256."""
import hashlib

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from nfs import test_nfs_linux as linux_nfs  # noqa: E402
from nfs.test_nfs_files import OUTAGE, seen_down, hard_outage_done  # noqa: E402

EINTR, EIO, ETIMEDOUT = 4, 5, 60
NFSD_START = "rpc.nfsd -u -N 4 4"


def stop_nfsd(g):
    g.run("rpc.nfsd 0")


def start_nfsd(g):
    g.run(NFSD_START)
    g.run("for i in $(seq 20); do rpcinfo -p 127.0.0.1 | grep -q nfs && break; sleep 1; done",
          timeout=60)


def outage_run(b, r, g, seg, handle, mode, how):
    """One outage on a fresh mount; mode is hard, soft or intr, how is
    nfsd (stopped and started) or wire (cut and joined)."""
    tag = "%s/%s" % (mode, how)
    words = ["run /sbin/unfsmnt", linux_nfs.SERVER, "2049", handle, "/etc", "outage", "tcp", "leave"]
    if mode != "soft":
        words.append(mode)
    r.send(" ".join(words) + "\n")
    m = r.expect(r"^unfsmnt: mount (.*?)\r?\n", 120)
    if m.group(1) != "0":
        b.check(False, "%s: mount error %s" % (tag, m.group(1)))
        return
    r.expect(r"^unfsmnt: outage ready\r?\n", 120)
    down, up = (lambda: stop_nfsd(g), lambda: start_nfsd(g)) if how == "nfsd" else \
        (seg.cut, seg.join)
    down()
    if mode == "hard":
        seen_down(b, r, tag)
        up()
        hard_outage_done(b, r, tag)
        pieces = 30
    else:
        if mode == "soft":
            got = r.expect(r"^unfsmnt: outage soft (.*?)\r?\n", 300).group(1).split()
            b.check(got[0] in (str(ETIMEDOUT), str(EIO), str(EINTR)) and got[1:] == ["at", "1"],
                    "%s: gave %r" % (tag, got))
        else:
            # The child writes on until the stop reaches it: K pieces, 1 or more.
            got = r.expect(r"^unfsmnt: outage intr (.*?)\r?\n", 420).group(1).split()
            b.check(len(got) == 3 and got[:2] == [str(EINTR), "at"] and got[2].isdigit() and
                    int(got[2]) >= 1, "%s: gave %r" % (tag, got))
            sig = r.expect(r"^unfsmnt: outage signalled after (.*?)\r?\n", 60).group(1)
            b.check(sig == "1", "%s: signalled without a \"not responding\"" % tag)
        up()
        back = r.expect(r"^unfsmnt: outage back (.*?)\r?\n", 300).group(1)
        b.check(back == "0", "%s: back gave %r" % (tag, back))
        # The pieces written before the outage, and one after it.
        pieces = (int(got[2]) if mode == "intr" and got[2].isdigit() else 1) + 1
    want = OUTAGE[:1000 * pieces]
    got = r.expect(r"^unfsmnt: outage read (.*?)\r?\n", 180).group(1).split()
    b.check(got == ["0", "bytes", str(len(want)), "same", "1"], "%s: read gave %r" % (tag, got))
    unmount = r.expect(r"^unfsmnt: unmount (.*?)\r?\n", 120).group(1)
    b.check(unmount == "0", "%s: unmount gave %r" % (tag, unmount))
    out = g.run("sha256sum /export/out && rm /export/out")
    b.check(out.split()[:1] == [hashlib.sha256(want).hexdigest()],
            "%s: the server's copy: %r" % (tag, out))


def test_nfs_outage_linux(m):
    with netbench.Bench(m, bound=1100) as b:
        r = b.ours("r1", program="uifaddr", ports=1,
                   append="uifaddr.0=em0,0,%s/24" % linux_nfs.OURS,
                   ready=linux_nfs.READY, programs=["unfsmnt"])
        g = b.linux("g1", programs=[linux_nfs.MNT3], kmods=["nfsd"])
        seg = b.segment("s1", [r.port(0), g.port(0)])
        b.start()
        b.ready()
        handle = linux_nfs.serve(g)
        for mode, how in (("hard", "nfsd"), ("hard", "wire"), ("soft", "nfsd"),
                          ("soft", "wire"), ("intr", "nfsd")):
            outage_run(b, r, g, seg, handle, mode, how)
        b.check(seg.dropped > 0, "the cut wire dropped no frames")
        mac = r.port(0).mac
    bad = frames.not_well_formed(seg.pcap, [mac], timeout=600)
    b.check(not bad, "frames of ours that tshark rejects: %r" % bad[:10])


if __name__ == "__main__":
    main([test_nfs_outage_linux])
