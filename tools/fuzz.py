#!/usr/bin/env python3
"""Builds a libFuzzer target of tools/fuzz_targets.txt and runs it.

usage: tools/fuzz.py TARGET [seconds] [libFuzzer flags...]
       tools/fuzz.py --list
       tools/fuzz.py --fold SCRIPT...

A target's row names its entry file, the sources built instrumented (ASan,
UBSan and the fuzzer's coverage) beside it, its seeds and its settings; the
rest of the kernel comes from the default build's host library
(build/default/libkern_host.so), which tools/fuzz_host_objects.sh brings up
to date. The program is build/fuzz_TARGET/TARGET_fuzz and tools/fuzz_run.sh
runs it for the seconds given (600 by default) over the seeds and the
corpus it grows in build/fuzz_TARGET/corpus.

--list prints the table's targets, one a line (tools/fuzz_all.sh runs them).
--fold turns scripts of the old one-line form, which exec fuzz_kern.sh with
a target and its sources, into rows of the table and removes them (git rm
where git tracks them): how a branch's new script joins the table.
"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(TOP, "tools", "fuzz_targets.txt")
BUILD = os.path.join(TOP, "build", "default")
LIBDIR = "/usr/lib/i386-linux-gnu"

# Settings a row may give (the table's head says what each does).
SETTINGS = {"untraced", "max_len", "link", "libs", "hosted"}


class Row:
    def __init__(self, name, entry, sources, seeds, settings):
        self.name = name
        self.entry = entry
        self.sources = sources
        self.seeds = seeds
        self.settings = settings


def fail(msg):
    print(f"fuzz.py: {msg}", file=sys.stderr)
    sys.exit(2)


def read_table(path=TABLE):
    """The table's rows by name, in its order, and its named lists."""
    rows = {}
    lists = {}
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{os.path.relpath(path, TOP)}:{n}"
            m = re.match(r"^@(\w+)\s*=\s*(.*)$", line)
            if m:
                lists[m.group(1)] = expand(m.group(2).split(), lists, where)
                continue
            cells = [c.strip() for c in line.split("|")]
            if len(cells) != 5:
                fail(f"{where}: a row has five cells (target | entry | sources | seeds | settings)")
            name, entry, sources, seeds, settings = cells
            if name in rows:
                fail(f"{where}: target {name} is in the table twice")
            opts = {}
            for s in settings.split():
                key, _, value = s.partition("=")
                if key not in SETTINGS:
                    fail(f"{where}: unknown setting {key}")
                opts[key] = value
            if "untraced" in opts:
                opts["untraced"] = expand(opts["untraced"].split(","), lists, where)
            rows[name] = Row(name, entry, expand(sources.split(), lists, where), seeds, opts)
    return rows


def expand(words, lists, where):
    out = []
    for w in words:
        if w.startswith("@"):
            if w[1:] not in lists:
                fail(f"{where}: no list {w} above this line")
            out.extend(lists[w[1:]])
        elif w:
            out.append(w)
    return out


def globbed(patterns):
    """The files the patterns name, relative to the top; a pattern that
    matches nothing is an error, as a file that is gone is."""
    files = []
    for p in patterns:
        hits = sorted(glob.glob(p, root_dir=TOP))
        if not hits:
            fail(f"no source matches {p}")
        files.extend(hits)
    return files


def ccache():
    return ["ccache"] if shutil.which("ccache") else []


def compile_all(objdir, flags, sources):
    """Each source compiled alone, through the compiler cache, so that the
    sources many targets share are mostly found compiled already."""
    shutil.rmtree(objdir, ignore_errors=True)
    os.makedirs(objdir)
    objs = []
    for s in sources:
        rel = os.path.relpath(s, TOP) if os.path.isabs(s) else s
        obj = os.path.join(objdir, rel.replace("/", "_") + ".o")
        src = s if os.path.isabs(s) else os.path.join(TOP, s)
        subprocess.run(ccache() + ["clang++"] + flags + ["-c", src, "-o", obj], check=True)
        objs.append(obj)
    return objs


def linker():
    # lld links a target in about three quarters of gold's time, gold in
    # less than half of the default linker's.
    if shutil.which("ld.lld"):
        return ["-fuse-ld=lld"]
    if shutil.which("ld.gold"):
        return ["-fuse-ld=gold"]
    return []


SAN = ["-fsanitize=fuzzer-no-link,address,undefined", "-fno-sanitize-recover=undefined"]


def kernel_flags():
    return ["-DKERN_HOST_EMULATED", "-D_KERNEL", "-m32", "-std=gnu++20", "-g", "-O1",
            "-fno-strict-aliasing", "-fno-common"] + SAN + [
            "-iquote", f"{TOP}/sys", "-iquote", f"{BUILD}/mach/host",
            "-iquote", f"{BUILD}/gen", "-iquote", f"{TOP}/lib"]


def build_kern(row, out):
    """The entry and the instrumented sources over the host library. The
    program's definitions of the instrumented sources' functions and data
    take the place of the library's copies, for its calls too (the
    library's calls go through its procedure table)."""
    subprocess.run([os.path.join(TOP, "tools", "fuzz_host_objects.sh")], check=True)
    srcs = globbed(row.sources)
    untraced = set(globbed(row.settings.get("untraced", [])))
    for u in untraced:
        if u not in srcs:
            fail(f"{row.name}: untraced {u} is not among its sources")
    flags = kernel_flags()
    # Comparisons of these are not traced for the fuzzer's guidance (their
    # edges still count, the sanitizers still check them): a loop that runs
    # for each of a volume's clusters spends most of an input's time in the
    # comparison hooks otherwise.
    objs = []
    plain = [s for s in srcs if s in untraced]
    if plain:
        objs += compile_all(os.path.join(out, "obj_untraced"),
                            flags + ["-fno-sanitize-coverage=trace-cmp"], plain)
    objs = compile_all(os.path.join(out, "obj"), flags,
                       [row.entry] + [s for s in srcs if s not in untraced]) + objs
    lib = os.path.join(BUILD, "libkern_host.so")
    return ["clang++", "-m32"] + linker() + ["-fsanitize=fuzzer,address,undefined"] + objs + [
        lib, f"-Wl,-rpath,{BUILD}", f"{LIBDIR}/libz.a", f"{LIBDIR}/libmd.a",
        f"{LIBDIR}/libcrypto.a", "-lpthread"]


def build_alone(row, out):
    """The entry and its sources alone, without the kernel's library."""
    if "hosted" in row.settings:
        flags = ["-m32", "-std=gnu++20", "-g", "-O1"] + SAN + ["-iquote", f"{TOP}/sys"]
    else:
        subprocess.run([os.path.join(TOP, "tools", "fuzz_host_objects.sh")], check=True)
        flags = kernel_flags()
    objs = compile_all(os.path.join(out, "obj"), flags, [row.entry] + globbed(row.sources))
    return ["clang++", "-m32"] + linker() + ["-fsanitize=fuzzer,address,undefined"] + objs


def build_idl(row, out):
    """The codecs generated anew from sys/idl, the entry and the sources."""
    gen = os.path.join(out, "gen")
    os.makedirs(os.path.join(gen, "idl"), exist_ok=True)
    for d in sorted(glob.glob(os.path.join(TOP, "sys", "idl", "*.idl"))):
        subprocess.run([sys.executable, os.path.join(TOP, "tools", "idlgen", "idlgen.py"),
                        os.path.join(gen, "idl"), d], check=True)
    flags = ["-m32", "-std=gnu++20", "-g", "-O1"] + SAN + [
        "-iquote", f"{TOP}/sys", "-iquote", gen]
    codecs = sorted(glob.glob(os.path.join(gen, "idl", "*_idl.cc")))
    objs = compile_all(os.path.join(out, "obj"), flags,
                       [row.entry] + globbed(row.sources) + codecs)
    return ["clang++", "-m32", "-fsanitize=fuzzer,address,undefined"] + objs


BUILDERS = {"kern": build_kern, "alone": build_alone, "idl": build_idl}


def run(name, args):
    rows = read_table()
    if name not in rows:
        fail(f"no target {name} in {os.path.relpath(TABLE, TOP)}")
    row = rows[name]
    secs = args[0] if args else "600"
    flags = args[1:]
    out = os.path.join(TOP, "build", f"fuzz_{name}")
    os.makedirs(os.path.join(out, "corpus"), exist_ok=True)
    kind = row.settings.get("link", "kern")
    if kind not in BUILDERS:
        fail(f"{name}: unknown link kind {kind}")
    prog = os.path.join(out, f"{name}_fuzz")
    link = BUILDERS[kind](row, out)
    libs = row.settings.get("libs", "")
    link += [l for l in libs.split(",") if l] + ["-o", prog]
    subprocess.run(link, check=True)
    if "max_len" in row.settings:
        flags = [f"-max_len={row.settings['max_len']}"] + flags
    os.execv(os.path.join(TOP, "tools", "fuzz_run.sh"),
             [os.path.join(TOP, "tools", "fuzz_run.sh"), prog,
              os.path.join(TOP, row.seeds), os.path.join(out, "corpus"), secs] + flags)


# The one-line form: [FUZZ_UNTRACED=...] exec "$(dirname "$0")/fuzz_kern.sh"
# TARGET 'SOURCES' ["$secs" -max_len=N] "$@", with shell variables of the
# script (vfs='...') allowed in the quoted words.
def parse_script(path):
    text = open(path).read()
    variables = {}
    lines = []
    for line in text.replace("\\\n", " ").splitlines():
        s = line.strip()
        if not s or s.startswith("#"):
            continue
        lines.append(s)
    exec_line = None
    for s in lines:
        m = re.match(r"^(\w+)=('[^']*'|\"[^\"]*\"|\S*)$", s)
        if m:
            variables[m.group(1)] = m.group(2)
            continue
        if "fuzz_kern.sh" in s:
            exec_line = s
            continue
        if s in ('secs=${1:-600}', '[ $# -gt 0 ] && shift', 'set -e'):
            continue
        return None, f"line not of the one-line form: {s}"
    if exec_line is None:
        return None, "no exec of fuzz_kern.sh"

    def subst(word):
        def var(m):
            v = variables.get(m.group(1) or m.group(2))
            if v is None:
                raise KeyError(m.group(0))
            return shlex.split(v)[0] if v else ""
        return re.sub(r"\$\{(\w+)\}|\$(\w+)", var, word)

    try:
        words = shlex.split(exec_line)
    except ValueError as e:
        return None, str(e)
    untraced = []
    while words and re.match(r"^\w+=", words[0]):
        key, _, value = words.pop(0).partition("=")
        if key != "FUZZ_UNTRACED":
            return None, f"setting {key} is not known"
        untraced = subst(value).split()
    if len(words) < 3 or words[0] != "exec" or not words[1].endswith("fuzz_kern.sh"):
        return None, "no exec of fuzz_kern.sh"
    target = words[2]
    if not re.match(r"^\w+$", target):
        return None, f"target {target} is not a plain name"
    try:
        sources = subst(words[3]).split() if len(words) > 3 else []
    except KeyError as e:
        return None, f"unknown variable {e}"
    settings = []
    for w in words[4:]:
        if w in ('"$@"', "$@", "$secs", '"$secs"'):
            continue
        m = re.match(r"^-max_len=(\d+)$", w)
        if m:
            settings.append(f"max_len={m.group(1)}")
            continue
        return None, f"argument {w} is not known"
    if untraced:
        settings.insert(0, "untraced=" + ",".join(untraced))
    return Row(target, f"tests/fuzz/{target}_fuzz.cc", sources,
               f"tests/fuzz/corpus/{target}", dict(s.partition("=")[::2] for s in settings)), None


def row_line(row):
    settings = " ".join(f"{k}={v}" if v else k for k, v in row.settings.items())
    return " | ".join([row.name, row.entry, " ".join(row.sources), row.seeds, settings]).rstrip()


def fold(paths):
    rows = read_table()
    status = 0
    for p in paths:
        row, why = parse_script(p)
        if row is None:
            print(f"fuzz.py: {p}: {why}; add its row by hand", file=sys.stderr)
            status = 1
            continue
        if row.name in rows:
            print(f"fuzz.py: {p}: target {row.name} is in the table already", file=sys.stderr)
            status = 1
            continue
        with open(TABLE, "a") as f:
            f.write(row_line(row) + "\n")
        rows[row.name] = row
        tracked = subprocess.run(["git", "-C", TOP, "ls-files", "--error-unmatch", p],
                                 capture_output=True).returncode == 0
        if tracked:
            subprocess.run(["git", "-C", TOP, "rm", "-q", p], check=True)
        else:
            os.remove(p)
        print(f"{p}: folded into {os.path.relpath(TABLE, TOP)} as {row.name}")
    return status


def main():
    args = sys.argv[1:]
    if not args or args[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if args else 2
    if args[0] == "--list":
        print("\n".join(read_table()))
        return 0
    if args[0] == "--fold":
        return fold(args[1:])
    run(args[0], args[1:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
