#!/usr/bin/env python3
"""Refuses includes that reach from the route and interface core, or from
the family layers, up into the routing socket or the forwarding-engine
peers.

The core (sys/net) reports to and asks of the layers above through its own
net/net_report.h, which sys/netrtsock and sys/netpfe implement; so do the
family layers (sys/netinet, sys/netinet6). A file there that includes a
header of sys/netrtsock or sys/netpfe, in any path form, or a header of
another folder that includes one (followed through quoted includes), is
named with the chain that leads there.

usage: check_layers.py SOURCE_DIR [GENERATED_DIR...]
"""
import os
import re
import sys

GUARDED = ["sys/net", "sys/netinet", "sys/netinet6"]
ABOVE = {"netrtsock", "netpfe"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
COMMENT = re.compile(r'/\*.*?\*/', re.S)
SOURCES = (".cc", ".h", ".hh", ".c", ".S")


def main():
    src = os.path.abspath(sys.argv[1])
    # The quote-include roots of kernel code (cmake/kernel.cmake).
    roots = [os.path.join(src, "sys"), os.path.join(src, "lib")] + \
        [os.path.abspath(d) for d in sys.argv[2:]]
    checker = Checker(src, roots)
    bad = []
    for top in GUARDED:
        for root, dirs, files in os.walk(os.path.join(src, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCES):
                    path = os.path.join(root, name)
                    chain = checker.reaches_above(path)
                    if chain:
                        bad.append(" -> ".join(os.path.relpath(p, src) if os.path.isabs(p)
                                               else p for p in chain))
    for line in bad:
        print("check_layers: includes the routing socket or the peers: " + line,
              file=sys.stderr)
    return 1 if bad else 0


def above(name):
    parts = os.path.normpath(name).replace("\\", "/").split("/")
    return any(p in ABOVE for p in parts)


class Checker:
    def __init__(self, src, roots):
        self.src = src
        self.roots = roots
        self.memo = {}

    def includes(self, path):
        try:
            text = open(path, encoding="utf-8").read()
        except OSError:
            return []
        text = COMMENT.sub("", text)
        out = []
        for m in INCLUDE.finditer(text):
            line = text[:m.start()].rsplit("\n", 1)[-1]
            if "//" in line:
                continue
            out.append((m.group(1), m.group(2)))
        return out

    def resolve(self, path, name):
        for d in [os.path.dirname(path)] + self.roots:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return p
        return None

    # The include chain from path to a header of the layers above, or None.
    def reaches_above(self, path):
        if path in self.memo:
            return self.memo[path]
        self.memo[path] = None		# a cycle reaches nothing new
        result = None
        for kind, name in self.includes(path):
            target = self.resolve(path, name) if kind == '"' else None
            if above(name) or (target is not None and
                               above(os.path.relpath(target, self.src))):
                result = [path, name]
                break
            if target is not None:
                rest = self.reaches_above(target)
                if rest:
                    result = [path] + rest
                    break
        self.memo[path] = result
        return result


if __name__ == "__main__":
    sys.exit(main())
