#!/usr/bin/env python3
"""A small NFS server for the client's system tests: versions 2 and 3
over UDP and TCP (record marking) on real sockets, serving a file tree
kept in memory. It is run inside a network namespace of the bench:

    nfs_server.py ADDR PORT ROOT3HEX ROOT2HEX JOURNAL

ROOT3HEX and ROOT2HEX are the root handles of the two versions. Every
call is checked for an AUTH_UNIX credential; every call and every change
is appended to JOURNAL as one JSON line, so that the test can see what
the client asked and what the files held (a removed file's bytes are
journaled with its removal, as hex). READDIRPLUS is served over TCP and
answered "not supported" over UDP, as some servers do, so that a client
asking for it falls back to READDIR;
writes asked unstable are answered unstable, so the client must COMMIT.

A few names in the root lie, to show the client refuses what a broken
or hostile server sends: "longfh" is looked up to a 65-byte handle
(version 3), "badtype" to attributes of type 9, reading "bigread" returns
more bytes than asked, and listing "badnames" gives a name of 300 bytes.

SIGUSR1 stops the server as a restart would: established TCP connections
are closed, new ones are closed as they come, and datagrams go
unanswered; SIGUSR2 starts it again with its files as they were.
"""
import hashlib
import json
import signal
import socket
import socketserver
import struct
import sys
import threading
import time

NFS_PROGRAM = 100003
NFSERR = {"perm": 1, "noent": 2, "io": 5, "exist": 17, "notdir": 20, "isdir": 21,
          "inval": 22, "notempty": 66, "stale": 70, "badhandle": 10001,
          "notsupp": 10004}
NF3REG, NF3DIR, NF3LNK = 1, 2, 5
S_IFMT = {NF3REG: 0o100000, NF3DIR: 0o040000, NF3LNK: 0o120000}
WRITE_VERF = b"verf0001"
# Words of an empty failure body after the status, by version 3 procedure.
V3_FAIL_WORDS = {1: 0, 2: 2, 3: 1, 4: 1, 5: 1, 6: 1, 7: 2, 8: 2, 9: 2, 10: 2, 11: 2, 12: 2,
                 13: 2, 14: 4, 15: 3, 16: 1, 17: 1, 18: 1, 19: 1, 20: 1, 21: 2}
# Version 2 procedure numbers to the version 3 ones this server works in.
V2_TO_V3 = {0: 0, 1: 1, 2: 2, 4: 3, 5: 5, 6: 6, 8: 7, 9: 8, 10: 12, 11: 14, 12: 15, 13: 10,
            14: 9, 15: 13, 16: 16, 17: 18}


class Err(Exception):
    def __init__(self, name):
        super().__init__(name)
        self.status = NFSERR[name]


class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def u32(self):
        if self.pos + 4 > len(self.data):
            raise Err("inval")
        (v,) = struct.unpack_from(">I", self.data, self.pos)
        self.pos += 4
        return v

    def u64(self):
        return (self.u32() << 32) | self.u32()

    def fixed(self, n):
        if self.pos + n > len(self.data):
            raise Err("inval")
        b = self.data[self.pos:self.pos + n]
        self.pos += (n + 3) & ~3
        return b

    def opaque(self, limit=1 << 20):
        n = self.u32()
        if n > limit:
            raise Err("inval")
        return self.fixed(n)


def u32(v):
    return struct.pack(">I", v & 0xffffffff)


def u64(v):
    return struct.pack(">Q", v)


def opaque(b):
    return u32(len(b)) + b + b"\0" * ((4 - len(b) % 4) % 4)


class Node:
    def __init__(self, ident, kind, mode):
        self.id, self.kind, self.mode = ident, kind, mode
        self.data = bytearray()
        self.entries = {}          # directories: name -> Node
        self.target = b""          # links
        self.nlink = 2 if kind == NF3DIR else 1
        self.mtime = self.ctime = time.time()
        self.uid = self.gid = 0

    def touch(self):
        self.mtime = self.ctime = max(time.time(), self.mtime + 0.001)


class Tree:
    def __init__(self, root3, root2, journal):
        self.lock = threading.Lock()
        self.next_id = 2
        self.root = Node(1, NF3DIR, 0o777)
        self.by_handle = {root3: self.root, root2: self.root}
        self.root3, self.root2 = root3, root2
        self.journal = open(journal, "a", buffering=1)
        self.bigread = self.new(NF3REG, 0o644)
        self.bigread.data = bytearray(b"b" * 100)
        self.badnames = self.new(NF3DIR, 0o755)
        self.badtype = self.new(NF3REG, 0o644)
        self.root.entries.update({b"bigread": self.bigread, b"badnames": self.badnames,
                                  b"badtype": self.badtype})

    def log(self, **rec):
        self.journal.write(json.dumps(rec, sort_keys=True) + "\n")

    def handle(self, node, v3):
        if node is self.root:
            return self.root3 if v3 else self.root2
        h = (b"nfs3" if v3 else b"nfs2") + struct.pack(">Q", node.id)
        return h if v3 else h + b"\0" * (32 - len(h))

    def node(self, fh):
        n = self.by_handle.get(bytes(fh))
        if n is None:
            raise Err("stale")
        return n

    def new(self, kind, mode):
        n = Node(self.next_id, kind, mode)
        self.next_id += 1
        for v3 in (True, False):
            self.by_handle[self.handle(n, v3)] = n
        return n

    # Attributes.
    def fattr3(self, n):
        size = len(n.target) if n.kind == NF3LNK else (4096 if n.kind == NF3DIR else len(n.data))

        def t(x):
            return u32(int(x)) + u32(int((x % 1) * 1e9))
        return (u32(n.kind) + u32(n.mode) + u32(n.nlink) + u32(n.uid) + u32(n.gid) +
                u64(size) + u64(size) + u32(0) + u32(0) + u64(7) + u64(n.id) +
                t(n.mtime) + t(n.mtime) + t(n.ctime))

    def fattr2(self, n):
        size = len(n.target) if n.kind == NF3LNK else (4096 if n.kind == NF3DIR else len(n.data))

        def t(x):
            return u32(int(x)) + u32(int((x % 1) * 1e6))
        return (u32(n.kind) + u32(S_IFMT[n.kind] | n.mode) + u32(n.nlink) + u32(n.uid) +
                u32(n.gid) + u32(size) + u32(4096) + u32(0) + u32((size + 511) // 512) +
                u32(7) + u32(n.id) + t(n.mtime) + t(n.mtime) + t(n.ctime))

    def post_op(self, n):
        return u32(1) + self.fattr3(n)

    def wcc(self, n):
        return u32(0) + self.post_op(n)


def sattr3(r):
    out = {}
    if r.u32():
        out["mode"] = r.u32()
    if r.u32():
        out["uid"] = r.u32()
    if r.u32():
        out["gid"] = r.u32()
    if r.u32():
        out["size"] = r.u64()
    for what in ("atime", "mtime"):
        how = r.u32()
        if how == 2:
            out[what] = r.u32() + r.u32() / 1e9
        elif how == 1:
            out[what] = time.time()
    return out


def sattr2(r):
    w = [r.u32() for _ in range(8)]
    out = {}
    for key, v in (("mode", w[0]), ("uid", w[1]), ("gid", w[2]), ("size", w[3])):
        if v != 0xffffffff:
            out[key] = v & 0o7777 if key == "mode" else v
    if w[4] != 0xffffffff:
        out["atime"] = w[4]
    if w[6] != 0xffffffff:
        out["mtime"] = w[6]
    return out


def apply_sattr(n, sa):
    if "mode" in sa:
        n.mode = sa["mode"] & 0o7777
    if "uid" in sa:
        n.uid = sa["uid"]
    if "gid" in sa:
        n.gid = sa["gid"]
    if "size" in sa and n.kind == NF3REG:
        size = sa["size"]
        n.data = n.data[:size] + bytearray(max(0, size - len(n.data)))
    if "mtime" in sa:
        n.mtime = sa["mtime"]
    n.ctime = time.time()


def check_name(name):
    if not name or len(name) > 255 or b"/" in name or b"\0" in name:
        raise Err("inval")
    return name


def serve_call(tree, v3, proc, r, transport):
    """The results after the status word (status 0), or raises Err."""
    t = tree
    fh_of = (lambda: r.opaque(64)) if v3 else (lambda: r.fixed(32))
    attr = t.fattr3 if v3 else t.fattr2
    if proc == 0:
        return b""
    if proc == 1:                                  # GETATTR
        return attr(t.node(fh_of()))
    if proc == 2:                                  # SETATTR
        n = t.node(fh_of())
        sa = sattr3(r) if v3 else sattr2(r)
        apply_sattr(n, sa)
        t.log(op="setattr", id=n.id, attrs={k: v for k, v in sa.items() if k != "atime" and k != "mtime"})
        return t.wcc(n) if v3 else t.fattr2(n)
    if proc == 3:                                  # LOOKUP
        d = t.node(fh_of())
        name = check_name(r.opaque(255))
        if d.kind != NF3DIR:
            raise Err("notdir")
        n = d if name == b"." else t.root if name == b".." else d.entries.get(name)
        t.log(op="lookup", dir=d.id, name=name.decode(), found=n is not None)
        if name == b"longfh" and v3:
            return opaque(b"L" * 65) + t.post_op(d) + t.post_op(d)
        if n is None:
            raise Err("noent")
        if n is t.badtype:
            bad = u32(9) + (t.fattr3(n) if v3 else t.fattr2(n))[4:]
            return opaque(t.handle(n, True)) + u32(1) + bad + t.post_op(d) if v3 else \
                t.handle(n, False) + bad
        if v3:
            return opaque(t.handle(n, True)) + t.post_op(n) + t.post_op(d)
        return t.handle(n, False) + t.fattr2(n)
    if proc == 4:                                  # ACCESS
        n = t.node(fh_of())
        want = r.u32()
        return t.post_op(n) + u32(want & 0x3f)
    if proc == 5:                                  # READLINK
        n = t.node(fh_of())
        if n.kind != NF3LNK:
            raise Err("inval")
        return (t.post_op(n) if v3 else b"") + opaque(n.target)
    if proc == 6:                                  # READ
        n = t.node(fh_of())
        if v3:
            off, count = r.u64(), r.u32()
        else:
            off, count, _ = r.u32(), r.u32(), r.u32()
        if n.kind != NF3REG:
            raise Err("isdir")
        data = bytes(n.data[off:off + count])
        if n is t.bigread:
            data = b"b" * (count + 100)     # more than asked
        if v3:
            return t.post_op(n) + u32(len(data)) + u32(off + len(data) >= len(n.data)) + opaque(data)
        return t.fattr2(n) + opaque(data)
    if proc == 7:                                  # WRITE
        n = t.node(fh_of())
        if v3:
            off, count, stable = r.u64(), r.u32(), r.u32()
        else:
            _, off, _ = r.u32(), r.u32(), r.u32()
            stable = 2
        data = r.opaque(1 << 17)
        if n.kind != NF3REG:
            raise Err("isdir")
        if len(n.data) < off:
            n.data += bytearray(off - len(n.data))
        n.data[off:off + len(data)] = data
        n.touch()
        t.log(op="write", id=n.id, offset=off, count=len(data), stable=stable)
        if v3:
            return t.wcc(n) + u32(len(data)) + u32(stable) + WRITE_VERF
        return t.fattr2(n)
    if proc in (8, 9, 10):                         # CREATE, MKDIR, SYMLINK
        d = t.node(fh_of())
        name = check_name(r.opaque(255))
        if d.kind != NF3DIR:
            raise Err("notdir")
        target = b""
        if proc == 8:
            how = r.u32() if v3 else 0
            sa = {} if how == 2 else (sattr3(r) if v3 else sattr2(r))
            if how == 2:
                r.fixed(8)
        elif proc == 9:
            sa = sattr3(r) if v3 else sattr2(r)
        else:
            if v3:
                sa = sattr3(r)
                target = r.opaque(1024)
            else:
                target = r.opaque(1024)
                sa = sattr2(r)
        old = d.entries.get(name)
        if old is not None and (proc != 8 or (v3 and how != 0)):
            raise Err("exist")
        if old is not None and proc == 8:
            n = old
            if "size" in sa:
                apply_sattr(n, {"size": sa["size"]})
        else:
            kind = {8: NF3REG, 9: NF3DIR, 10: NF3LNK}[proc]
            n = t.new(kind, sa.get("mode", 0o644) & 0o7777)
            n.target = target
            d.entries[name] = n
            if kind == NF3DIR:
                d.nlink += 1
            d.touch()
        t.log(op={8: "create", 9: "mkdir", 10: "symlink"}[proc], dir=d.id, name=name.decode(),
              id=n.id, mode=n.mode, transport=transport, version=3 if v3 else 2)
        if v3:
            return u32(1) + opaque(t.handle(n, True)) + t.post_op(n) + t.wcc(d)
        return b"" if proc == 10 else t.handle(n, False) + t.fattr2(n)
    if proc in (12, 13):                           # REMOVE, RMDIR
        d = t.node(fh_of())
        name = check_name(r.opaque(255))
        n = d.entries.get(name)
        if n is None:
            raise Err("noent")
        if proc == 12 and n.kind == NF3DIR:
            raise Err("isdir")
        if proc == 13:
            if n.kind != NF3DIR:
                raise Err("notdir")
            if n.entries:
                raise Err("notempty")
            d.nlink -= 1
        del d.entries[name]
        d.touch()
        t.log(op="remove" if proc == 12 else "rmdir", dir=d.id, name=name.decode(), id=n.id,
              data=bytes(n.data).hex(), sha256=hashlib.sha256(bytes(n.data)).hexdigest())
        return t.wcc(d) if v3 else b""
    if proc == 14:                                 # RENAME
        fd = t.node(fh_of())
        fname = check_name(r.opaque(255))
        td = t.node(fh_of())
        tname = check_name(r.opaque(255))
        n = fd.entries.get(fname)
        if n is None:
            raise Err("noent")
        del fd.entries[fname]
        td.entries[tname] = n
        fd.touch()
        td.touch()
        t.log(op="rename", fdir=fd.id, fname=fname.decode(), tdir=td.id, tname=tname.decode(),
              id=n.id)
        return t.wcc(fd) + t.wcc(td) if v3 else b""
    if proc == 15:                                 # LINK
        n = t.node(fh_of())
        d = t.node(fh_of())
        name = check_name(r.opaque(255))
        if name in d.entries:
            raise Err("exist")
        d.entries[name] = n
        n.nlink += 1
        d.touch()
        t.log(op="link", dir=d.id, name=name.decode(), id=n.id)
        return t.post_op(n) + t.wcc(d) if v3 else b""
    if proc == 17 and transport == "udp":         # READDIRPLUS: not here
        raise Err("notsupp")
    if proc in (16, 17):                           # READDIR, READDIRPLUS
        d = t.node(fh_of())
        plus = proc == 17
        if v3:
            cookie, _verf, count = r.u64(), r.fixed(8), r.u32()
            if plus:
                count = r.u32()                    # maxcount; dircount read above
        else:
            cookie, count = r.u32(), r.u32()
        if d.kind != NF3DIR:
            raise Err("notdir")
        names = [(b".", d), (b"..", t.root)] + sorted(d.entries.items())
        if d is t.badnames:
            names.append((b"n" * 300, d))    # beyond the longest name
        out = []
        used = 0
        i = cookie
        while i < len(names):
            name, n = names[i]
            ent = (u32(1) + (u64(n.id) if v3 else u32(n.id)) + opaque(name) +
                   (u64(i + 1) if v3 else u32(i + 1)))
            if plus:
                ent += t.post_op(n) + u32(1) + opaque(t.handle(n, True))
            if used + len(ent) + 64 > count and out:
                break
            out.append(ent)
            used += len(ent)
            i += 1
        body = b"".join(out) + u32(0) + u32(i >= len(names))
        t.log(op="readdirplus" if plus else "readdir", id=d.id, cookie=cookie, count=len(out),
              version=3 if v3 else 2)
        return (t.post_op(d) + b"\0" * 8 if v3 else b"") + body
    if proc == 18:                                 # FSSTAT / STATFS
        n = t.node(fh_of())
        if v3:
            return t.post_op(n) + u64(1 << 30) * 3 + u64(1000) * 3 + u32(0)
        return u32(8192) + u32(4096) + u32(1 << 18) * 3
    if proc == 19:                                 # FSINFO
        n = t.node(fh_of())
        return t.post_op(n) + struct.pack(">IIIIIIIQIII", 8192, 8192, 4096, 8192, 8192, 4096,
                                          4096, 1 << 40, 0, 1, 0x1b)
    if proc == 20:                                 # PATHCONF
        n = t.node(fh_of())
        return t.post_op(n) + u32(32000) + u32(255) + u32(1) + u32(0) + u32(0) + u32(1)
    if proc == 21:                                 # COMMIT
        n = t.node(fh_of())
        off, count = r.u64(), r.u32()
        t.log(op="commit", id=n.id, offset=off, count=count)
        return t.wcc(n) + WRITE_VERF
    raise Err("notsupp")


def answer(tree, call, transport):
    """The reply to one RPC call, or None for what is not ours."""
    r = Reader(call)
    try:
        xid, mtype, rpcvers, prog, vers, proc = [r.u32() for _ in range(6)]
        if mtype != 0 or rpcvers != 2 or prog != NFS_PROGRAM or vers not in (2, 3):
            return None
        flavor = r.u32()
        cred = r.opaque(400)
        r.u32()
        r.opaque(400)
    except Err:
        return None
    head = struct.pack(">IIIIII", xid, 1, 0, 0, 0, 0)
    v3 = vers == 3
    if not v3:
        if proc not in V2_TO_V3:
            return head[:-4] + u32(3)          # PROC_UNAVAIL
        proc = V2_TO_V3[proc]
    with tree.lock:
        tree.log(op="call", proc=proc, version=vers, transport=transport, flavor=flavor,
                 uid=struct.unpack_from(">I", cred, ((struct.unpack_from(">I", cred, 4)[0] + 3) & ~3) + 8)[0]
                 if flavor == 1 and len(cred) >= 20 else None)
        if flavor != 1:
            return struct.pack(">IIIII", xid, 1, 1, 1, 5)   # AUTH_ERROR, too weak
        try:
            body = serve_call(tree, v3, proc, r, transport)
            return head + u32(0) + body
        except Err as e:
            fail = b"\0" * (4 * V3_FAIL_WORDS.get(proc, 0)) if v3 else b""
            return head + u32(e.status) + fail


def main():
    addr, port, root3, root2, journal = sys.argv[1:6]
    tree = Tree(bytes.fromhex(root3), bytes.fromhex(root2), journal)
    port = int(port)
    up = threading.Event()
    up.set()
    conns = set()
    conns_lock = threading.Lock()

    def stop(*_):
        up.clear()
        with conns_lock:
            for c in conns:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def start(*_):
        up.set()

    signal.signal(signal.SIGUSR1, stop)
    signal.signal(signal.SIGUSR2, start)

    class TCPHandler(socketserver.BaseRequestHandler):
        def handle(self):
            if not up.is_set():
                return
            with conns_lock:
                conns.add(self.request)
            try:
                self.serve()
            finally:
                with conns_lock:
                    conns.discard(self.request)

        def serve(self):
            s = self.request
            buf = b""
            record = b""
            while True:
                while len(buf) < 4:
                    chunk = s.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                (mark,) = struct.unpack(">I", buf[:4])
                n = mark & 0x7fffffff
                while len(buf) < 4 + n:
                    chunk = s.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                record += buf[4:4 + n]
                buf = buf[4 + n:]
                if not mark & 0x80000000:
                    continue
                out = answer(tree, record, "tcp") if up.is_set() else None
                record = b""
                if out is not None:
                    s.sendall(u32(0x80000000 | len(out)) + out)

    class TCPServer(socketserver.ThreadingTCPServer):
        allow_reuse_address = True
        daemon_threads = True

    tcp = TCPServer((addr, port), TCPHandler)
    threading.Thread(target=tcp.serve_forever, daemon=True).start()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((addr, port))
    print("nfs_server: ready", flush=True)
    while True:
        try:
            call, peer = udp.recvfrom(65536)
        except InterruptedError:
            continue
        out = answer(tree, call, "udp") if up.is_set() else None
        if out is not None:
            udp.sendto(out, peer)


if __name__ == "__main__":
    main()
