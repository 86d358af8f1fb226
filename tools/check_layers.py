#!/usr/bin/env python3
"""Keeps every folder of the kernel to its layer.

LAYERS below ranks the folders of sys/, lowest first. A file may
reach only its own layer and the layers of lower rank; layers of one rank
stand side by side and reach each other not at all. It reaches a layer in
two ways, and both are counted:

  an include: a header of that layer that the file includes, directly or
  through the quoted includes of headers it may include;
  a call climb: a symbol (a function or data) that the file's object in the
  host object library leaves undefined and that only objects of layers it
  may not reach define (read with nm).

The known exceptions, tools/layers.txt, are allowed; an entry that matches
nothing any more is named too, so that the list only shrinks. Any other
climb, a stale entry, or a source file in a folder of no layer fails the
check.

--figures prints instead, for each ordered pair of layers where the first
may not reach the second, how many includes and call climbs lead from one
to the other, exceptions included.

--layout README checks the README's Layout section against the tree: every
folder of sys/, user/, tests/ and tools/ has a line there, and every line
names a folder that is there (a line FOLDER/*/ answers for every folder
below FOLDER, as for data, one folder per case).

usage: check_layers.py [--figures] [--exceptions FILE] [--nm NM]
                       [--layout README] [--objects OBJECT...]
                       SOURCE_DIR [GENERATED_DIR...]
"""
import argparse
import collections
import os
import re
import subprocess
import sys

# (rank, layer, folder, why it stands there), lowest first. A folder's
# subfolders belong to it unless they have a row of their own.
LAYERS = [
    (0, "core", "sys/sys", "the kernel-wide headers"),
    (0, "core", "sys/kern", "processes, files, sockets, the kernel's own services"),
    (0, "core", "sys/vm", "virtual memory and the zone allocator"),
    (0, "core", "sys/libkern", "the kernel's string, memory and number routines"),
    (0, "core", "sys/liblookup", "the lookup trees the route tables are built on"),
    (0, "core", "sys/crypto", "the digests, MACs and block ciphers"),
    (0, "core", "sys/netipsec", "the IPsec transforms: algorithm tables, CBC over packet chains"),
    (0, "core", "sys/i386", "the machine: the kernel image's"),
    (0, "core", "sys/host", "the machine: the host test processes'"),
    (0, "core", "sys/ddb", "the kernel debugger"),
    (0, "core", "sys/gdb", "the remote debugger stub"),
    (0, "core", "sys/isa", "the ISA bus"),
    (0, "core", "sys/dev", "the devices, but for the Ethernet ports below"),
    (0, "core", "sys/dev/ata", "ATA controllers, their channels and the ATA disks"),
    (0, "core", "sys/dev/smbus", "the system-management bus hosts and their controller interface"),
    (0, "core", "sys/dev/usb", "the USB stack: the core, enumeration and descriptor walks"),
    (0, "core", "sys/geom", "the disk transformations"),
    (0, "core", "sys/cam", "the SCSI transport, its peripheral drivers and the SCSI library"),
    (0, "core", "sys/fs", "the file systems"),
    (0, "core", "sys/ufs", "the disk file system"),
    (0, "core", "sys/nfs", "the NFS messages' marshalling, client's and server's"),
    (0, "core", "sys/rpc", "the kernel RPC client over the socket layer"),
    (0, "core", "sys/idl", "the message codecs' runtime and generated codecs"),
    (0, "core", "sys/vlx", "the board: feature words, boot devices, the cluster"),
    (1, "net", "sys/net", "the route and interface core, its filters and firewall"),
    (1, "net", "sys/net/route", "the route tables, their prefix tree and the routes' records"),
    (1, "net", "sys/net/rnh", "the next hops: their kinds, index space and members"),
    (1, "net", "sys/net/ether", "the Ethernet devices and units, VLANs, and the other 802 media"),
    (1, "net", "sys/net/agg", "aggregated Ethernet: member ports, bundles and 802.3ad"),
    (1, "net", "sys/net/ml", "the multilink bundles and their member links"),
    (1, "net", "sys/net/tunnel", "the tunnel units: GRE, IP-IP, PIM and multicast tunnels, their trackers"),
    (1, "net", "sys/net/lt", "the logical-tunnel units and their pairs"),
    (1, "net", "sys/net/bpf", "the packet capture devices and the BPF machine"),
    (1, "net", "sys/net/ipsec", "the SA database of the key-management daemons"),
    (1, "net", "sys/net/mcast", "the multicast groups every family shares"),
    (2, "families", "sys/netinet", "IPv4: addresses, ARP, the transports"),
    (2, "families", "sys/netinet6", "IPv6"),
    (2, "families", "sys/netkey", "keys: TCP segment authentication, the IPsec SA database and PKCS relay"),
    (2, "families", "sys/nettnp", "TNP, the internal Ethernet's protocol the peers speak"),
    (2, "families", "sys/netsna", "SNA: the socket domain of the SNA daemon"),
    (3, "drivers", "sys/dev/em", "the Ethernet ports: an interface of the core, ARP's filter"),
    (3, "drivers", "sys/dev/fxp", "the diagnostics engine the Ethernet ports share"),
    (3, "drivers", "sys/dev/yukon/port", "the Yukon-2 ports as the router's Ethernet ports"),
    (3, "ipsec", "sys/netipsec/paths", "the IPsec packet paths: AH and ESP output and input over IPv4 and IPv6"),
    (3, "mpls", "sys/nettag", "MPLS: labelled next hops, label routes, labelled input and output over IPv4 and IPv6"),
    (3, "ccc", "sys/netccc", "circuit cross-connects: a unit's frames to the next hop of its MPLS-table route"),
    (3, "iso", "sys/netiso", "ISO CLNP, ES-IS and IS-IS PDUs on the IPv4 family's next-hop and flag helpers"),
    (3, "kvr", "sys/netkvr", "session replication: the daemons' sockets over TCP to the other engine"),
    (3, "nfsclient", "sys/nfsclient", "the NFS client: a file system over the transports"),
    (3, "nfsserver", "sys/nfsserver", "the NFS server: exported file systems over the transports"),
    (4, "nfs4client", "sys/nfs4client", "the NFS version 4 client on the version 2/3 client's records"),
    (4, "formats", "sys/rtsmsg", "the routing socket's message formats, the peers' too"),
    (5, "journal", "sys/ifjournal", "the interface-state journal"),
    (6, "rtsock", "sys/netrtsock", "the routing socket"),
    (6, "rtsock", "sys/netflow", "the flow collector's and aggregator's routing-socket families"),
    (6, "pfe", "sys/netpfe", "the forwarding-engine peers"),
    (6, "pfe", "sys/netpfe/peer", "the peers, their IPC messages and transport"),
    (6, "pfe", "sys/netpfe/if", "the interface core to the engines"),
    (6, "pfe", "sys/netpfe/rt", "routes and next hops to the engines"),
    (6, "pfe", "sys/netpfe/commit", "commit points and resynchronisation of the peers"),
    (6, "pfe", "sys/netpfe/stats", "the engines' statistics"),
    (6, "pfe", "sys/netpfe/cos", "class of service and filters to the engines"),
    (6, "pfe", "sys/netpfe/families", "the other IPC families of the peers"),
    (7, "media", "sys/netl2", "the Ethernet media modules of the engines' ports"),
    (7, "media", "sys/netwan", "the SONET/SDH layer of the engines' framed ports"),
    (7, "vpls", "sys/netvpls", "the VPLS family: instance tables, their families, tokens"),
]

# A generated file belongs to the sys/ folder its first subfolder names
# (gen/idl to sys/idl); one at the top, the version banner, to sys/kern.
GENERATED_TOP = "sys/kern"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
COMMENT = re.compile(r'/\*.*?\*/', re.S)
SOURCES = (".cc", ".h", ".hh", ".c", ".S")
# nm's POSIX lines: "OBJECT: SYMBOL TYPE [VALUE SIZE]".
NM_LINE = re.compile(r'^(.*): (\S+) (\S)(?: |$)')
UNDEFINED = set("Uwv")
DEFINED = set("BDRTVWGSCiu")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--figures", action="store_true")
    ap.add_argument("--exceptions",
                    default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         "layers.txt"))
    ap.add_argument("--nm", default="nm")
    ap.add_argument("--objects", nargs="*", default=[])
    ap.add_argument("--layout")
    ap.add_argument("source_dir")
    ap.add_argument("generated_dirs", nargs="*")
    args = ap.parse_args(argv)

    tree = Tree(args.source_dir, args.generated_dirs)
    climbs = tree.include_climbs() + tree.call_climbs(args.nm, args.objects)
    if args.figures:
        print_figures(climbs)
        return 0

    entries = read_exceptions(args.exceptions)
    if not args.objects:
        # Without the objects no call is seen: only includes can go stale.
        entries = [e for e in entries if "/" in e.what]
    allowed, stale = match_exceptions(climbs, entries)
    bad = ["%s is in no layer" % f for f in sorted(tree.unplaced)]
    bad += [c.describe() for c in climbs if c not in allowed]
    listed = os.path.relpath(args.exceptions, tree.src)
    if listed.startswith(".."):
        listed = args.exceptions
    bad += ["%s:%d: matches nothing any more: %s %s" % (listed, e.line, e.file, e.what)
            for e in stale]
    if args.layout:
        bad += layout_problems(args.source_dir, args.layout)
    for line in bad:
        print("check_layers: " + line, file=sys.stderr)
    return 1 if bad else 0


# The folders the README's Layout must name, and those it may skip.
LAYOUT_TOPS = ("sys", "user", "tests", "tools")
LAYOUT_SKIP = {"__pycache__"}


def layout_entries(readme):
    """The folders the Layout section of README names, as (path, line):
    a line of the section's block whose first word ends in "/" and starts
    within the block's first columns; a deeper line is a folder of the
    last shallower one. Wrapped descriptions start further in."""
    entries = []
    stack = []   # (indent, path)
    in_layout = False
    with open(readme) as f:
        for n, line in enumerate(f, 1):
            if line.startswith("## "):
                in_layout = line.strip() == "## Layout"
                continue
            if not in_layout or not line.strip():
                continue
            indent = len(line) - len(line.lstrip(" "))
            word = line.split()[0]
            if indent < 4 or indent >= 12 or not word.endswith("/"):
                continue
            while stack and stack[-1][0] >= indent:
                stack.pop()
            path = word if not stack else stack[-1][1] + word
            stack.append((indent, path))
            entries.append((path, n))
    return entries


def layout_problems(src, readme):
    entries = layout_entries(readme)
    named = {}
    below = []
    for path, n in entries:
        if path.endswith("*/"):
            below.append(path[:-2])
            path = path[:-2]
        named.setdefault(path.rstrip("/"), n)
    rel = os.path.relpath(readme, src)
    bad = []
    for path, n in sorted(named.items(), key=lambda e: e[1]):
        if not os.path.isdir(os.path.join(src, path)):
            bad.append("%s:%d: the Layout names %s/, which is no folder of the tree"
                       % (rel, n, path))
    for top in LAYOUT_TOPS:
        for root, dirs, _ in os.walk(os.path.join(src, top)):
            dirs[:] = sorted(d for d in dirs if d not in LAYOUT_SKIP and not d.startswith("."))
            folder = os.path.relpath(root, src)
            if folder in LAYOUT_TOPS:
                continue
            if folder in named or any(folder.startswith(b) for b in below):
                continue
            bad.append("%s: the Layout names no folder %s/: add a line on what it holds"
                       % (rel, folder))
    return bad


def row_of(rel):
    """The LAYERS row of a file or folder named relative to the tree."""
    best = None
    for row in LAYERS:
        if rel == row[2] or rel.startswith(row[2] + "/"):
            if best is None or len(row[2]) > len(best[2]):
                best = row
    return best


def may_reach(a, b):
    """Whether row a's layer may reach row b's."""
    return a[1] == b[1] or b[0] < a[0]


class Climb:
    """One reach of a layer its file may not reach: kind is "include"
    (what is a header, via the headers between) or "call" (what is a
    symbol, defined in the folders where)."""

    def __init__(self, kind, file, what, src_row, dst_row, via=(), where=()):
        self.kind = kind
        self.file = file
        self.what = what
        self.src_row = src_row
        self.dst_row = dst_row
        self.via = via
        self.where = where

    def describe(self):
        if self.kind == "include":
            return "include climb: " + " -> ".join([self.file] + list(self.via) + [self.what])
        return "call climb: %s -> %s (defined in %s)" % (self.file, self.what,
                                                          ", ".join(self.where))


class Tree:
    def __init__(self, src, generated):
        self.src = os.path.abspath(src)
        self.generated = [os.path.abspath(d) for d in generated]
        # The quote-include roots of kernel code (cmake/kernel.cmake).
        self.roots = [os.path.join(self.src, "sys")] + self.generated
        self.unplaced = set()
        self.memo = {}

    def name(self, path):
        """A file's name in reports, and the tree path that places it."""
        path = os.path.normpath(path)
        for d in self.generated:
            if path.startswith(d + os.sep):
                rel = os.path.relpath(path, d).replace(os.sep, "/")
                top = rel.split("/")[0]
                place = GENERATED_TOP if "/" not in rel else "sys/" + top
                return "gen/" + rel, place + "/" + os.path.basename(rel)
        rel = os.path.relpath(path, self.src).replace(os.sep, "/")
        return rel, rel

    def row(self, path):
        name, place = self.name(path)
        row = row_of(place)
        if row is None and place.startswith("sys/"):
            self.unplaced.add(os.path.dirname(name))
        return row

    # Includes.

    def files(self):
        for top in [os.path.join(self.src, "sys")] + self.generated:
            for root, dirs, names in os.walk(top):
                dirs.sort()
                for n in sorted(names):
                    if n.endswith(SOURCES):
                        yield os.path.join(root, n)

    def includes(self, path):
        """The files a file's quoted includes name, resolved as the
        compiler resolves them."""
        if path in self.memo:
            return self.memo[path]
        try:
            text = open(path, encoding="utf-8").read()
        except OSError:
            text = ""
        text = COMMENT.sub("", text)
        out = []
        for m in INCLUDE.finditer(text):
            line = text[:m.start()].rsplit("\n", 1)[-1]
            if "//" in line or m.group(1) != '"':
                continue
            target = self.resolve(path, m.group(2))
            if target is not None:
                out.append(target)
        self.memo[path] = out
        return out

    def resolve(self, path, name):
        for d in [os.path.dirname(path)] + self.roots:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return p
        return None

    def include_climbs(self):
        """For each file, each header of a layer it may not reach that it
        includes directly or through headers it may include; the walk
        does not go on past such a header."""
        out = []
        for path in self.files():
            row = self.row(path)
            if row is None:
                continue
            name = self.name(path)[0]
            seen = {path}
            stack = [(path, ())]
            while stack:
                at, via = stack.pop()
                for target in self.includes(at):
                    if target in seen:
                        continue
                    seen.add(target)
                    trow = self.row(target)
                    if trow is not None and not may_reach(row, trow):
                        out.append(Climb("include", name, self.name(target)[0], row, trow,
                                         via=via))
                    else:
                        stack.append((target, via + (self.name(target)[0],)))
        out.sort(key=lambda c: (c.file, c.what))
        return out

    # Calls.

    def object_source(self, obj):
        """The source an object of a CMake object library was built from:
        BUILD/CMakeFiles/TARGET.dir/PATH.o, PATH relative to the source
        tree, or to the build tree for a generated file."""
        obj = os.path.abspath(obj)
        parts = obj.split(os.sep)
        for i in range(len(parts) - 1, 0, -1):
            if parts[i].endswith(".dir") and parts[i - 1] == "CMakeFiles":
                rel = os.sep.join(parts[i + 1:])[:-len(".o")]
                build = os.sep.join(parts[:i - 1])
                for base in (self.src, build):
                    p = os.path.join(base, rel)
                    if os.path.isfile(p) or base == build:
                        return p
        return obj[:-len(".o")]

    def call_climbs(self, nm, objects):
        if not objects:
            return []
        out = subprocess.run([nm, "-P", "-A"] + list(objects), check=True,
                             capture_output=True, text=True).stdout
        undefined = collections.defaultdict(set)
        defined = collections.defaultdict(set)
        for line in out.splitlines():
            m = NM_LINE.match(line)
            if not m:
                continue
            obj, sym, kind = m.groups()
            if kind in UNDEFINED:
                undefined[obj].add(sym)
            elif kind in DEFINED:
                defined[sym].add(obj)
        place = {}
        for obj in set(undefined) | {o for objs in defined.values() for o in objs}:
            src = self.object_source(obj)
            place[obj] = (self.name(src)[0], self.row(src))
        found = {}
        for obj, syms in undefined.items():
            name, row = place[obj]
            if row is None:
                continue
            for sym in syms:
                rows = [place[o][1] for o in defined.get(sym, ())]
                rows = [r for r in rows if r is not None]
                if not rows or any(may_reach(row, r) for r in rows):
                    continue
                where = sorted({os.path.dirname(place[o][0]) for o in defined[sym]})
                found[(name, sym)] = (row, rows[0], where)
        # The demangler of nm's own binutils.
        names = demangle(sorted({sym for name, sym in found}),
                         os.path.join(os.path.dirname(nm),
                                      re.sub(r"nm$", "c++filt", os.path.basename(nm))))
        # Overloads of one name are one climb.
        out = {}
        for (name, sym), (row, drow, where) in found.items():
            out[(name, names[sym])] = Climb("call", name, names[sym], row, drow, where=where)
        out = list(out.values())
        out.sort(key=lambda c: (c.file, c.what))
        return out


def demangle(symbols, cxxfilt):
    """Symbols as the reports and the exceptions name them: demangled,
    without their argument list and the kernel's namespace."""
    if not symbols:
        return {}
    text = subprocess.run([cxxfilt], input="\n".join(symbols) + "\n", check=True,
                          capture_output=True, text=True).stdout.splitlines()
    return {sym: short_name(d) for sym, d in zip(symbols, text)}


def short_name(name):
    for q in (" const", " volatile", " &&", " &"):
        if name.endswith(q):
            name = name[:-len(q)]
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[i], 0)
            if depth == 0:
                name = name[:i]
                break
    return name[len("kernel::"):] if name.startswith("kernel::") else name


# Exceptions.

class Entry:
    def __init__(self, line, file, what, reason):
        self.line = line
        self.file = file
        self.what = what
        self.reason = reason


def read_exceptions(path):
    """tools/layers.txt: FILE WHAT REASON, one a line; WHAT is a header
    (its path) or a symbol, as the reports name them."""
    out = []
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError:
        return out
    for n, line in enumerate(lines, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split(None, 2)
        if len(fields) < 3:
            raise SystemExit("%s:%d: wants FILE WHAT REASON" % (path, n))
        out.append(Entry(n, *fields))
    return out


def match_exceptions(climbs, exceptions):
    """The climbs the exceptions allow, and the exceptions that allow none."""
    keys = {}
    for e in exceptions:
        keys.setdefault((e.file, e.what), []).append(e)
    allowed = set()
    used = set()
    for c in climbs:
        for e in keys.get((c.file, c.what), ()):
            allowed.add(c)
            used.add(id(e))
    return allowed, [e for e in exceptions if id(e) not in used]


# Figures.

def print_figures(climbs):
    layers = []
    for rank, layer, folder, why in LAYERS:
        if (rank, layer) not in layers:
            layers.append((rank, layer))
    counts = collections.Counter((c.src_row[1], c.dst_row[1], c.kind) for c in climbs)
    print("%-10s %-10s %8s %8s" % ("from", "to", "includes", "calls"))
    total = collections.Counter()
    for ra, a in layers:
        for rb, b in layers:
            if a == b or rb < ra:
                continue
            i, c = counts[(a, b, "include")], counts[(a, b, "call")]
            total["include"] += i
            total["call"] += c
            print("%-10s %-10s %8d %8d" % (a, b, i, c))
    print("%-10s %-10s %8d %8d" % ("all", "", total["include"], total["call"]))


if __name__ == "__main__":
    sys.exit(main())
