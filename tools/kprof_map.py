#!/usr/bin/env python3
"""Maps the lines of user/bin/proc/ukprof.c ("ukprof: pc HEX N") to the kernel's
functions with nm, and prints the functions by their share of the ticks:

    tools/kprof_map.py KERNEL_ELF [CONSOLE_TEXT]   (standard input without it)

top(kernel, text, n) is the same for a benchmark that holds the text."""
import bisect
import re
import subprocess
import sys


def symbols(kernel):
    out = subprocess.run(["nm", "-n", "-C", kernel], capture_output=True, text=True,
                         check=True).stdout
    addrs, names = [], []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            addrs.append(int(parts[0], 16))
            # Keep the names of functions in unnamed namespaces, which
            # would otherwise all end at their namespace's parenthesis.
            name = parts[2].replace("(anonymous namespace)::", "")
            names.append(name.split("(")[0])
    return addrs, names


def top(kernel, text, n=40):
    """[(share, ticks, function)], the n largest, and all the ticks."""
    m = re.search(r"ukprof: total (\d+)", text)
    total = int(m.group(1)) if m else 0
    addrs, names = symbols(kernel)
    per = {}
    for a, c in re.findall(r"ukprof: pc ([0-9a-f]+) (\d+)", text):
        i = bisect.bisect_right(addrs, int(a, 16)) - 1
        name = names[i] if i >= 0 else "?"
        per[name] = per.get(name, 0) + int(c)
    rows = sorted(((c / max(total, 1), c, f) for f, c in per.items()), reverse=True)
    return rows[:n], total


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    text = open(sys.argv[2]).read() if len(sys.argv) == 3 else sys.stdin.read()
    rows, total = top(sys.argv[1], text)
    print("ticks %d" % total)
    for share, c, f in rows:
        print("%5.1f%% %6d %s" % (share * 100, c, f))
    return 0


if __name__ == "__main__":
    sys.exit(main())
