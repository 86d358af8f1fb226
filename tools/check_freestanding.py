#!/usr/bin/env python3
"""Refuses host headers, standard-library containers, streams and
exceptions in kernel sources (everything under sys/ but the host machine).

usage: check_freestanding.py SOURCE_DIR [EXTRA_KERNEL_DIR...]
"""
import os
import re
import sys

ALLOWED = {"cstdint", "cstddef", "type_traits", "utility", "new", "limits",
           "atomic", "initializer_list", "concepts", "compare", "bit"}
ANGLE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
EXCEPT = re.compile(r'\b(throw|try|catch)\b')
COMMENT = re.compile(r'//.*?$|/\*.*?\*/', re.S | re.M)
STRING = re.compile(r'"(?:\\.|[^"\\])*"')


def main():
    bad = []
    for top in [os.path.join(sys.argv[1], "sys")] + sys.argv[2:]:
        scan(top, bad)
    for line in bad:
        print("check_freestanding: " + line, file=sys.stderr)
    return 1 if bad else 0


def scan(top, bad):
    for root, dirs, files in os.walk(top):
        rel = os.path.relpath(root, top)
        if rel == "host" or rel.startswith("host" + os.sep):
            continue
        for name in files:
            if not name.endswith((".cc", ".h", ".hh", ".S")):
                continue
            path = os.path.join(root, name)
            text = open(path, encoding="utf-8").read()
            for m in ANGLE.finditer(text):
                if m.group(1) not in ALLOWED:
                    bad.append("%s: includes <%s>" % (path, m.group(1)))
            code = STRING.sub('""', COMMENT.sub("", text))
            if name.endswith((".cc", ".h")) and EXCEPT.search(code):
                bad.append("%s: uses exceptions" % path)


if __name__ == "__main__":
    sys.exit(main())
