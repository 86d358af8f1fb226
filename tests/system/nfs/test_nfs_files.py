#!/usr/bin/env python3
"""Files on NFS mounts, versions 3 and 2, over UDP and over TCP. Our kernel
(em0 10.12.0.1/24) runs uifaddr, which runs unfsmnt in its io mode four
times; the server is the test's own NFS server (nfs_server.py) on real
sockets in a network namespace of the bench (10.12.0.2), speaking record
marking on TCP. Each run mounts, creates /etc/hello and writes 20000 bytes
in pieces of 3000, fsyncs and closes, stats it, reads it back, appends 100
bytes, makes a directory, renames the file into it, maps it shared, finds
the bytes written and changes two (the first page's and the last's)
through the mapping, lists the directory,
removes the file and the directory and finds the file gone; removes a
file it holds open, which is gone by name but still reads; it reads the
I/O daemons' bounds (vfs.nfs.iodmin 4, iodmax 20) and cannot set the
minimum above the maximum (EINVAL); with vfs.nfs.nfs_directio_enable on,
writes 35000 bytes to a file opened O_DIRECT (30000 queued for the
daemons, 5000 with O_FSYNC) and reads them back; makes a directory of 250
files and reads only its first block. Then names the server lies about are
refused with EBADRPC and the mount still answers: a 65-byte handle, an
attribute type of 9, a READ returning more than asked, a READDIR name of
300 bytes.

Checked on our side: every step's result, the size and mode stat gives,
the bytes read back, the listing (., .., moved). On the server's side (its
journal): the bytes the removed file held are exactly the 20100 written
with the two changes made through the mapping,
each run's calls came over its transport with AUTH_UNIX and uid 0,
version 3 wrote unstable and committed at fsync, version 2 never
committed, version 3 used ACCESS, and version 3 mounts asking for
READDIRPLUS read directories with it over TCP and, refused over UDP,
fell back to READDIR after one try; the direct file's writes were all
file-sync, none committed, and it held exactly the bytes written; the
big directory's second block was read ahead, from the cookie after the
first block's last entry.

Then the outages, over version 3 and UDP: a soft mount's call while the
server is stopped (as for a restart) fails with ETIMEDOUT and the file
work goes on once it is started again; a hard mount writing 30 pieces
with fsync while the wire is cut (until the kernel says "not
responding") finishes them all, the kernel saying "is alive again" once
and "not responding" once (twice where the call waited on past the 30 s
after which it says so again). The server holds every byte written
through either. tshark finds none of our frames
malformed."""
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import tempfile

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS, SERVER = "10.12.0.1", "10.12.0.2"
READY = r"^uifaddr: ready 1$"
ROOT3 = bytes(range(1, 29))
ROOT2 = bytes(range(40, 72))
SERVER_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "nfs_server.py")
PATTERN = bytes((i * 7 + 3) & 0xff for i in range(20100))
# What the file holds after the changes through its mapping.
MAPPED = bytearray(PATTERN)
MAPPED[5] = 0xee
MAPPED[20099] ^= 0xff
MAPPED = bytes(MAPPED)
PROC_WRITE, PROC_ACCESS, PROC_COMMIT, PROC_READDIRPLUS = 7, 4, 21, 17
# What the direct-I/O step writes.
DIRECT = bytes((i * 13 + 5) & 0xff for i in range(35000))
RUNS = [("3", "udp"), ("3", "tcp"), ("2", "udp"), ("2", "tcp")]


def namespace_up(ns):
    tap = ns.taps[0]
    ns.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
    ns.run("ip", "link", "set", "lo", "up")
    ns.run("ip", "link", "set", tap, "up")
    ns.run("ip", "addr", "add", SERVER + "/24", "dev", tap)
    ns.run("ping", "-c", "1", "-W", "5", OURS, status=None, timeout=60)


def one_run(b, r, version, transport):
    words = ["run /sbin/unfsmnt", SERVER, "2049", (ROOT3 if version == "3" else ROOT2).hex(),
             "/etc", "io", "hostile"]
    if version == "2":
        words.append("2")
    else:
        words.append("plus")
    if transport == "tcp":
        words.append("tcp")
    r.send(" ".join(words) + "\n")
    tag = "v%s/%s" % (version, transport)
    got = {}
    for step in ("mount", "statfs", "write", "stat", "read", "append", "mkdir", "rename",
                 "mmap", "list", "remove", "gone", "silly", "iod", "direct", "dirahead", "hostile",
                 "unmount"):
        m = r.expect(r"^unfsmnt: %s (.*?)\r?\n" % step, 180)
        got[step] = m.group(1).split()
        if step == "mount" and got[step][0] != "0":
            b.check(False, "%s: mount error %s" % (tag, got[step][0]))
            return None
    want = {
        "write": ["0", "bytes", "20000"],
        "read": ["0", "bytes", "20000", "same", "1"],
        "append": ["0", "size", "20100"],
        "mkdir": ["0"], "rename": ["0"], "mmap": ["0", "same", "1"],
        "list": ["0", "names", ".,..,moved"],
        "remove": ["0", "rmdir", "0"],
        "gone": ["2"],
        "silly": ["0", "gone", "2", "read", "10"],
        # The daemons' bounds as start-up leaves them; a minimum above the
        # maximum is refused.
        "iod": ["0", "min", "4", "max", "20", "over", "22"],
        "direct": ["0", "size", str(len(DIRECT)), "same", "1"],
        "unmount": ["0"],
    }
    # What the server lies about is refused with EBADRPC, and the mount
    # still answers; version 2 handles have no length to lie with.
    want["hostile"] = ["longfh", "72" if version == "3" else "2", "badtype", "72", "bigread",
                       "72", "badnames", "72", "alive", "0"]
    for step, w in want.items():
        b.check(got[step] == w, "%s: %s gave %r, wanted %r" % (tag, step, got[step], w))
    b.check(got["dirahead"][0] == "0" and int(got["dirahead"][2]) > 2,
            "%s: dirahead gave %r" % (tag, got["dirahead"]))
    b.check(got["stat"][:3] == ["0", "size", "20000"] and got["stat"][4] == "81a4",
            "%s: stat gave %r" % (tag, got["stat"]))
    # The entries the first directory block held.
    return int(got["dirahead"][2])


OUTAGE = bytes((i * 11 + 1) & 0xff for i in range(40000))
ETIMEDOUT = 60


def seen_down(b, r, tag):
    """Waits until unfsmnt has read in the kernel's log that the server is
    not responding: the outage lasts until then, not for a time of the
    host's, which the retransmits of a loaded machine can outlast."""
    seen = r.expect(r"^unfsmnt: outage seen down (\d+)\r?\n", 420).group(1)
    b.check(seen == "1", "%s: the kernel never said the server was not responding" % tag)


def hard_outage_done(b, r, tag):
    """unfsmnt's end of the hard outage once the server is back: all 30
    pieces written, the kernel saying once that the server was alive
    again and that it was not responding once, or twice where the call
    waited on past the 30 s after which the kernel says it again (its
    retransmits back off to 256 round trips, which a loaded host
    stretches)."""
    got = r.expect(r"^unfsmnt: outage hard (.*?)\r?\n", 300).group(1).split()
    b.check(len(got) == 7 and got[:4] == ["0", "bytes", "30000", "down"] and
            got[4] in ("1", "2") and got[5:] == ["alive", "1"], "%s: gave %r" % (tag, got))


def outage_run(b, r, ns, server, hard):
    """File work through an outage: on a soft mount, while the server is
    stopped as for a restart, a call gets ETIMEDOUT and, once it is back,
    file work carries on; a hard mount writing through a cut wire waits
    and finishes. Either way the file reads back whole."""
    tag = "outage/%s" % ("hard" if hard else "soft")
    words = ["run /sbin/unfsmnt", SERVER, "2049", ROOT3.hex(), "/etc", "outage"]
    if hard:
        words.append("hard")
    r.send(" ".join(words) + "\n")
    m = r.expect(r"^unfsmnt: mount (.*?)\r?\n", 120)
    if m.group(1) != "0":
        b.check(False, "%s: mount error %s" % (tag, m.group(1)))
        return None
    r.expect(r"^unfsmnt: outage ready\r?\n", 120)
    tap = ns.taps[0]
    if hard:
        # Held until the kernel says the server is not responding.
        ns.run("ip", "link", "set", tap, "down")
        seen_down(b, r, tag)
        ns.run("ip", "link", "set", tap, "up")
        hard_outage_done(b, r, tag)
        pieces = 30
    else:
        server.send_signal(signal.SIGUSR1)
        m = r.expect(r"^unfsmnt: outage soft (.*?)\r?\n", 300)
        got = m.group(1).split()
        server.send_signal(signal.SIGUSR2)
        b.check(got[0] == str(ETIMEDOUT), "%s: gave %r" % (tag, got))
        m = r.expect(r"^unfsmnt: outage back (.*?)\r?\n", 300)
        pieces = 2
        b.check(m.group(1) == "0", "%s: back gave %r" % (tag, m.group(1)))
    m = r.expect(r"^unfsmnt: outage read (.*?)\r?\n", 180)
    b.check(m.group(1).split() == ["0", "bytes", str(1000 * pieces), "same", "1"],
            "%s: read gave %r" % (tag, m.group(1)))
    m = r.expect(r"^unfsmnt: unmount (.*?)\r?\n", 120)
    b.check(m.group(1) == "0", "%s: unmount gave %r" % (tag, m.group(1)))
    return pieces


def test_nfs_files(m):
    journal = tempfile.NamedTemporaryFile(prefix="nfs_journal_", suffix=".jsonl", delete=False)
    journal.close()
    server = None
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/24" % OURS,
                   ready=READY, programs=["unfsmnt"])
        ns = b.namespace("n1")
        link = b.link(r.port(0), ns)
        b.start()
        b.ready()
        namespace_up(ns)
        server = subprocess.Popen(ns.command(sys.executable, SERVER_PY, SERVER, "2049",
                                             ROOT3.hex(), ROOT2.hex(), journal.name),
                                  stdout=subprocess.PIPE, text=True)
        try:
            b.check(server.stdout.readline().strip() == "nfs_server: ready",
                    "the server did not start")
            marks = []
            for version, transport in RUNS:
                start = sum(1 for _ in open(journal.name))
                first = one_run(b, r, version, transport)
                marks.append((version, transport, start, sum(1 for _ in open(journal.name)),
                              first))
            outages = []
            for hard in (False, True):
                start = sum(1 for _ in open(journal.name))
                pieces = outage_run(b, r, ns, server, hard)
                outages.append((hard, pieces, start, sum(1 for _ in open(journal.name))))
        finally:
            server.terminate()
            server.wait(10)
        mac = r.port(0).mac
    lines = [json.loads(x) for x in open(journal.name)]
    os.unlink(journal.name)
    for version, transport, start, end, first in marks:
        tag = "v%s/%s" % (version, transport)
        part = lines[start:end]
        calls = [x for x in part if x["op"] == "call"]
        b.check(calls and all(c["transport"] == transport and c["version"] == int(version)
                              and c["flavor"] == 1 and c["uid"] == 0 for c in calls),
                "%s: calls %r" % (tag, [(c["transport"], c["version"], c["flavor"], c["uid"])
                                        for c in calls][:8]))
        removed = [x for x in part if x["op"] == "remove" and x["name"] == "moved"]
        b.check(len(removed) == 1 and
                removed[0]["sha256"] == hashlib.sha256(MAPPED).hexdigest(),
                "%s: the server's file at its removal: %r" % (
                    tag, [(x["name"], len(x["data"]) // 2) for x in removed]))
        # The open file removed was renamed to a hidden name, which went at
        # its close.
        hidden = [x for x in part if x["op"] == "rename" and x["fname"] == "open"]
        b.check(len(hidden) == 1 and re.fullmatch(r"\.nfs\.[0-9a-f]{8}\.[0-9a-f]{4,8}4\.4",
                                                  hidden[0]["tname"]) and
                [x for x in part if x["op"] == "remove" and x["name"] == hidden[0]["tname"]],
                "%s: silly rename %r, removals %r" % (
                    tag, hidden, [x["name"] for x in part if x["op"] == "remove"]))
        # Direct I/O bypassed the cache: every write of the file file-sync,
        # none committed, the server holding exactly the bytes written.
        made = [x["id"] for x in part if x["op"] == "create" and x["name"] == "direct"]
        dwrites = [x for x in part if made and x["op"] == "write" and x["id"] == made[0]]
        dgone = [x for x in part if x["op"] == "remove" and x["name"] == "direct"]
        b.check(len(made) == 1 and len(dwrites) >= 2 and
                all(w["stable"] == 2 for w in dwrites) and
                not [x for x in part if x["op"] == "commit" and x["id"] == made[0]] and
                len(dgone) == 1 and dgone[0]["sha256"] == hashlib.sha256(DIRECT).hexdigest(),
                "%s: direct writes %r, removal %r" % (
                    tag, [(w["offset"], w["count"], w["stable"]) for w in dwrites],
                    [len(x["data"]) // 2 for x in dgone]))
        # The program asked for the first directory block only: the second
        # came through read-ahead, from the cookie after its last entry.
        many = [x["id"] for x in part if x["op"] == "mkdir" and x["name"] == "many"]
        cookies = [x["cookie"] for x in part
                   if many and x["op"] in ("readdir", "readdirplus") and x["id"] == many[0]]
        b.check(first is not None and first in cookies,
                "%s: first block %r entries, cookies asked %r" % (tag, first, cookies))
        procs = {c["proc"] for c in calls}
        writes = [x for x in part if x["op"] == "write"]
        commits = [x for x in part if x["op"] == "commit"]
        plus = [x for x in part if x["op"] == "readdirplus"]
        plain = [x for x in part if x["op"] == "readdir"]
        if version == "3":
            # Asked for READDIRPLUS: served over TCP; refused over UDP,
            # once, after which the mount uses READDIR.
            tried = [c for c in calls if c["proc"] == PROC_READDIRPLUS]
            if transport == "tcp":
                b.check(plus and not plain, "%s: readdirplus %r readdir %r" % (tag, plus, plain))
            else:
                b.check(len(tried) == 1 and plain, "%s: readdirplus calls %d, readdir %r" % (
                    tag, len(tried), plain))
            b.check(PROC_ACCESS in procs, "%s: no ACCESS call: %r" % (tag, sorted(procs)))
            b.check(any(w["stable"] == 0 for w in writes) and commits,
                    "%s: unstable writes %r, commits %r" % (tag, writes, commits))
        else:
            b.check(not commits, "%s: a version 2 mount committed: %r" % (tag, commits))
    # The server holds every byte written through the outage.
    for hard, pieces, start, end in outages:
        gone = [x for x in lines[start:end] if x["op"] == "remove" and x["name"] == "out"]
        b.check(pieces is not None and len(gone) == 1 and
                gone[0]["sha256"] == hashlib.sha256(OUTAGE[:1000 * pieces]).hexdigest(),
                "outage/%s: the server's file at its removal: %r" % (
                    "hard" if hard else "soft", [len(x["data"]) // 2 for x in gone]))
    bad = frames.not_well_formed(link["pcap"], [mac], timeout=600)
    b.check(not bad, "frames of ours that tshark rejects: %r" % bad[:10])


if __name__ == "__main__":
    main([test_nfs_files])
