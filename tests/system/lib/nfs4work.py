"""The version 4 client's workload and what any server's answers to it must
show, shared by the tests against the Linux guest's server and against the
user-space server: unfs4mnt's "work" run (mount, statistics, the file work,
a file held open over three idle leases, unmount), the server's view of
the export after it, and tshark's view of every COMPOUND on the wire."""
import hashlib

import frames

# The file work's steps, in the order unfs4mnt prints them.
WORK = ["mkdir", "create", "write", "fsync", "close", "small", "reopen", "reread", "chmod",
        "truncate", "stat", "link", "nlink", "rename", "renamed", "remove", "remove2",
        "silly", "sillyname", "sillyread", "sillygone", "rmdir", "read", "readdir"]
# The operations of each COMPOUND the mount, statfs and renewal send.
MOUNT_OPS = ["24", "10", "9"]           # PUTROOTFH, GETFH, GETATTR
SETCLIENTID_OPS = ["35"]
CONFIRM_OPS = ["36"]
RENEW_OPS = ["30"]
STATFS_OPS = ["22", "9"]                # PUTFH, GETATTR
# The file work's calls, each of which must go out at least once.
FILE_OPS = {
    "open": ["22", "18", "9", "10"],        # PUTFH, OPEN, GETATTR, GETFH
    "close": ["22", "4"],
    "write": ["22", "38"],
    "commit": ["22", "5"],
    "read": ["22", "25"],
    "setattr": ["22", "34", "9"],
    "lookup": ["22", "9", "15", "9", "10"],  # PUTFH, GETATTR, LOOKUP, GETATTR, GETFH
    "create": ["22", "6", "9", "10"],
    "link": ["22", "32", "22", "11"],        # PUTFH, SAVEFH, PUTFH, LINK
    "rename": ["22", "32", "22", "29"],
    "remove": ["22", "28"],
    "readdir": ["22", "26"],
    "access": ["22", "3"],
}
# Calls the work may send or not.
DOWNGRADE_OPS = ["22", "21"]
OTHER_OPS = [["22", "20"], DOWNGRADE_OPS, ["22", "9", "16", "9", "10"], ["22", "15", "10", "9"]]
# The mount path's LOOKUPs go in the mount's COMPOUND after PUTROOTFH.
LOOKUP_OP = "15"
# What the server holds before the work: "srv" (read whole) and "many".
SRV = "".join("%d\n" % i for i in range(1, 12001)).encode()
MANY = 5000
# Replies other than these mean a step went wrong: NFS4_OK, NFS4ERR_NOENT
# (names looked up before they exist), NFS4ERR_GRACE (opens in the
# server's grace period, sent again).
ACCEPTED = {"0", "2", "10013"}


def keep_bytes():
    """What we write to "keep"."""
    return bytes(((i * 7 + i // 251) & 0xff) for i in range(100000))


def fnv1a(data):
    h = 2166136261
    for c in data:
        h = ((h ^ c) * 16777619) & 0xffffffff
    return h


def run_work(b, r, server, source, idle):
    """Runs unfs4mnt's work on our kernel against server, mounting source,
    and checks what each step printed."""
    r.send("run /sbin/unfs4mnt %s /etc %s %d work\n" % (server, source, idle))
    got = {}
    for step in ("mount", "statfs"):
        got[step] = r.expect(r"^unfs4mnt: %s (.*?)\r?\n" % step, 300).group(1).split()
        if got[step][0] != "0":
            break
    if got.get("statfs", [""])[0] == "0":
        work = {}
        for step in WORK:
            work[step] = r.expect(r"^unfs4mnt: work %s (.*?)\r?\n" % step,
                                  600).group(1).split()
        work["hold"] = r.expect(r"^unfs4mnt: work hold (.*?)\r?\n", 60).group(1).split()
        bad = {k: v for k, v in work.items() if v[0] != "0"}
        b.check(not bad, "file work steps that failed: %r" % bad)
        b.check(work["stat"][1:] == ["mode", "180", "size", "5"],
                "after chmod 0600 and the cut to 5 bytes: %r" % work["stat"])
        b.check(work["nlink"][1:] == ["2"], "links after link: %r" % work["nlink"])
        b.check(work["sillyname"][1:] == ["1"] and work["sillygone"][1:] == ["0"],
                "hidden names while the removed file was open %r and after %r" %
                (work["sillyname"], work["sillygone"]))
        b.check(work["read"][1:] == ["bytes", str(len(SRV)), "fnv", "%x" % fnv1a(SRV)],
                "the server's file read as %r" % work["read"])
        b.check(work["readdir"][1:] == ["entries", str(MANY), "sum",
                                        str(MANY * (MANY - 1) // 2), "dots", "2"],
                "the server's directory listed as %r" % work["readdir"])
    b.check(got.get("mount") == ["0"], "mount gave %r" % got.get("mount"))
    b.check(got.get("statfs", [""])[0] == "0" and got["statfs"][1:4] == ["bsize", "512",
            "iosize"], "statfs gave %r" % got.get("statfs"))
    if got.get("mount") == ["0"]:
        got["idle"] = r.expect(r"^unfs4mnt: idle (.*?)\r?\n", idle + 300).group(1).split()
        held = [r.expect(r"^unfs4mnt: work %s (.*?)\r?\n" % step, 300).group(1).split()
                for step in ("held", "unhold")]
        b.check(held == [["0"], ["0"]], "the write and close of the file held open "
                "over the idle time gave %r" % held)
        got["unmount"] = r.expect(r"^unfs4mnt: unmount (.*?)\r?\n", 300).group(1).split()
        b.check(got["idle"][0] == "0", "statfs after the idle time gave %r" % got["idle"])
        b.check(got["unmount"] == ["0"], "unmount gave %r" % got["unmount"])


def check_export(b, keep_sha256, names):
    """The server's side after the work: "keep" holds what we wrote (its
    sha256 as the server computed it) and nothing else of ours is left
    among the export's names."""
    b.check(keep_sha256 == hashlib.sha256(keep_bytes()).hexdigest(),
            "the server's sha256 of the file we wrote: %r" % keep_sha256)
    left = sorted(set(names) - {".", "..", "keep", "srv", "many"})
    b.check(not left, "left in the export: %r" % left)


def compounds(pcap, mac, direction):
    """(frame, xid, opcodes, status, client id) of every NFS version 4
    COMPOUND call we sent (direction "call") or reply the server sent us
    ("reply")."""
    msgtyp = 0 if direction == "call" else 1
    side = "eth.src" if direction == "call" else "eth.dst"
    flt = ("%s == %s && tcp && rpc.msgtyp == %d && rpc.program == 100003 && "
           "rpc.programversion == 4 && rpc.procedure == 1" % (side, mac, msgtyp))
    return frames.decode(pcap, ["frame.number", "rpc.xid", "nfs.opcode", "nfs.nfsstat4",
                                "nfs.clientid"], flt, timeout=600)


def check_compounds(b, pcap, mac, lookups=0):
    """tshark's view of the work: each call's operations in order, the
    client identity set up, confirmed and renewed over the idle time, the
    open state living through it, every open released, and no reply but
    those ACCEPTED. The mount's COMPOUND carries lookups LOOKUPs for the
    components of the mounted path."""
    calls = compounds(pcap, mac, "call")
    replies = compounds(pcap, mac, "reply")
    ops = [c[2].split(",") for c in calls]
    status = {rp[1]: set(rp[3].split(",")) for rp in replies}
    mount_ops = MOUNT_OPS[:1] + [LOOKUP_OP] * lookups + MOUNT_OPS[1:]
    if not calls:
        # What the capture holds instead, to tell a lost capture from calls
        # tshark did not read as COMPOUNDs.
        seen = frames.decode(pcap, ["frame.number", "frame.protocols"], "tcp.port == 2049",
                             timeout=600)
        b.fail("no COMPOUND calls in the capture (%d frames to or from port 2049: %r)" %
               (len(seen), seen[:5]))
    b.check(ops[:1] == [mount_ops], "the mount's COMPOUND: %r" % ops[:1])
    b.check(SETCLIENTID_OPS in ops and CONFIRM_OPS in ops,
            "client identity calls: %r" % ops)
    if SETCLIENTID_OPS in ops and CONFIRM_OPS in ops:
        b.check(ops.index(SETCLIENTID_OPS) < ops.index(CONFIRM_OPS),
                "SETCLIENTID before its confirmation: %r" % ops)
    renews = [c for c in calls if c[2].split(",") == RENEW_OPS]
    # The last WRITE is that of the file held open over the idle time: its
    # open state, from before, still served after three renewals or more.
    writes = [c for c in calls if c[2].split(",") == FILE_OPS["write"]]
    if writes:
        before = [c for c in renews if int(c[0]) < int(writes[-1][0])]
        b.check(len(before) >= 3 and status.get(writes[-1][1]) == {"0"},
                "the last WRITE (frame %s, reply %r) after %d renewals" %
                (writes[-1][0], status.get(writes[-1][1]), len(before)))
    b.check(len(renews) >= 3, "RENEW calls over three leases: %d" % len(renews))
    b.check(ops.count(STATFS_OPS) >= 2, "statfs COMPOUNDs: %r" % ops)
    known = [RENEW_OPS, mount_ops, SETCLIENTID_OPS, CONFIRM_OPS, STATFS_OPS] + \
        list(FILE_OPS.values()) + OTHER_OPS
    b.check(all(o in known for o in ops), "calls of other operations: %r" %
            [o for o in ops if o not in known][:10])
    missing = [name for name, o in FILE_OPS.items() if o not in ops]
    b.check(not missing, "the file work sent no %r" % missing)
    # Each open state is released: by CLOSE, or by OPEN_DOWNGRADE when the
    # file is still open in its other mode (the cut by path while it is
    # open for reading). OPENs refused in the server's grace period are
    # sent again and do not count.
    opened = [c for c in calls if c[2].split(",") == FILE_OPS["open"] and
              status.get(c[1]) == {"0"}]
    closed = ops.count(FILE_OPS["close"])
    downgraded = ops.count(DOWNGRADE_OPS)
    b.check(len(opened) == 7 and closed == 6 and downgraded == 1,
            "OPEN %d, CLOSE %d and OPEN_DOWNGRADE %d calls (seven opens, one of them of a "
            "file open in the other mode)" % (len(opened), closed, downgraded))
    b.check(ops.count(FILE_OPS["readdir"]) >= 5, "READDIR calls for 5,000 entries: %d" %
            ops.count(FILE_OPS["readdir"]))
    bad = [rp for rp in replies if set(rp[3].split(",")) - ACCEPTED]
    b.check(replies and not bad, "replies other than NFS4_OK, NFS4ERR_NOENT and "
            "NFS4ERR_GRACE: %r" % bad[:5])
    ids = {c[4] for c in renews}
    b.check(len(ids) == 1 and "" not in ids, "RENEW client ids: %r" % ids)
    bad = frames.not_well_formed(pcap, [mac], timeout=600)
    b.check(not bad, "frames of ours that tshark rejects: %r" % bad[:10])
