#!/usr/bin/env python3
"""Our NFS version 4 client against a user-space server no one here wrote:
Debian's nfs-ganesha with its VFS back end, run in a network namespace of
the bench (10.16.0.2) on a tap device joined to our kernel's em0
(10.16.0.1). The server exports a directory of the test as "/export" in
its version 4 name space, over TCP, with a lease of 10 seconds and no
grace period; it runs with a /run of its own (its rpcbind and pid file)
and keeps its clients' records in the test's directory, so that nothing
of it reaches the host's.

Our kernel runs unfs4mnt's file work, as against the Linux guest's
server: it mounts "nfs4" from 10.16.0.2:/export (PUTROOTFH and a LOOKUP
of the path, the client identity set up and confirmed), reads the
statistics, makes a directory, creates, writes, commits and closes a
file, opens another twice for reading, changes its mode, cuts it by path,
links, renames and removes it, removes one still open (renamed to a
hidden name until its close), reads a file the server holds whole, lists
a directory of 5,000 entries whole, holds the mount idle for three lease
periods with a file open, writes that file after, and unmounts.

Checked on the server's side, in the exported directory itself: the file
we wrote holds every byte, and nothing else of ours is left. On the wire
(tshark): each call's operations in order, SETCLIENTID before its
confirmation, RENEW at least three times with one client id, the last
WRITE answered NFS4_OK after those renewals, every open released by
CLOSE or OPEN_DOWNGRADE, no reply but NFS4_OK and NFS4ERR_NOENT, and none
of our frames malformed.

This server speaks no version 2 (its protocols are 3 and 4), so the
version 2 client is not run against it."""
import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import nfs4work  # noqa: E402

OURS, SERVER = "10.16.0.1", "10.16.0.2"
READY = r"^uifaddr: ready 1$"
LEASE = 10
IDLE = 3 * LEASE + 2
GANESHA = "/usr/bin/ganesha.nfsd"
CONFIG = """NFS_CORE_PARAM {
    Protocols = 4;
    NFS_Port = 2049;
    Enable_NLM = false;
    Enable_RQUOTA = false;
}
NFSV4 {
    Graceless = true;
    Lease_Lifetime = %(lease)d;
    RecoveryBackend = fs;
    RecoveryRoot = %(recovery)s;
}
EXPORT_DEFAULTS {
    Access_Type = RW;
    Squash = No_Root_Squash;
    SecType = sys;
}
EXPORT {
    Export_Id = 1;
    Path = %(path)s;
    Pseudo = /export;
    Protocols = 4;
    Transports = TCP;
    FSAL { Name = VFS; }
}
LOG { Default_Log_Level = EVENT; }
"""
# The server's start in its namespace: a /run of its own, rpcbind there
# (its pid kept for the test to stop it), then the server in the foreground.
START = """mount -t tmpfs tmpfs /run && mkdir -p /run/rpcbind &&
rpcbind -w -f & echo $! > %(dir)s/rpcbind.pid
sleep 1
exec %(ganesha)s -F -f %(dir)s/ganesha.conf -L %(dir)s/ganesha.log -p /run/ganesha.pid
"""


def fill_export(path):
    """What the server holds before the work: "srv" and "many"."""
    os.chmod(path, 0o777)
    with open(os.path.join(path, "srv"), "wb") as f:
        f.write(nfs4work.SRV)
    many = os.path.join(path, "many")
    os.mkdir(many)
    for i in range(nfs4work.MANY):
        open(os.path.join(many, "f%d" % i), "w").close()


def serve(b, ns, work):
    """Starts the server in ns; its process once it says it is up."""
    with open(os.path.join(work, "ganesha.conf"), "w") as f:
        f.write(CONFIG % {"lease": LEASE, "path": os.path.join(work, "export"),
                          "recovery": os.path.join(work, "recovery")})
    log = os.path.join(work, "ganesha.log")
    server = subprocess.Popen(ns.command("sh", "-c", START % {"dir": work, "ganesha": GANESHA}),
                              stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    deadline = time.time() + 120
    while time.time() < deadline and server.poll() is None:
        if os.path.exists(log) and "NFS SERVER INITIALIZED" in open(log, errors="replace").read():
            return server
        time.sleep(0.5)
    text = open(log, errors="replace").read() if os.path.exists(log) else "(no log)"
    b.fail("the server did not start (exit %r):\n%s" % (server.poll(), text[-3000:]))
    return server


def stop(work, server):
    """Stops the server and its rpcbind, by their pids."""
    if server.poll() is None:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(20)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(10)
    pidfile = os.path.join(work, "rpcbind.pid")
    try:
        pid = int(open(pidfile).read())
        os.unlink(pidfile)
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        pass


def test_nfs4_ganesha(m):
    if not os.path.exists(GANESHA):
        raise RuntimeError("nfs-ganesha is not installed (tools/setup.sh installs it)")
    work = tempfile.mkdtemp(prefix="nfs4_ganesha_", dir=m.tmp)
    export = os.path.join(work, "export")
    os.mkdir(export)
    fill_export(export)
    server = None
    try:
        with netbench.Bench(m) as b:
            r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/24" % OURS,
                       ready=READY, programs=["unfs4mnt"])
            ns = b.namespace("n1")
            link = b.link(r.port(0), ns)
            b.start()
            b.ready()
            ns.up(SERVER, OURS)
            server = serve(b, ns, work)
            try:
                nfs4work.run_work(b, r, SERVER, SERVER + ":/export", IDLE)
            finally:
                stop(work, server)
            mac = r.port(0).mac
            keep = os.path.join(export, "keep")
            digest = hashlib.sha256(open(keep, "rb").read()).hexdigest() \
                if os.path.exists(keep) else ""
            nfs4work.check_export(b, digest, [".", ".."] + os.listdir(export))
        nfs4work.check_compounds(b, link["pcap"], mac, lookups=1)
    finally:
        if server is not None:
            stop(work, server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main([test_nfs4_ganesha])
