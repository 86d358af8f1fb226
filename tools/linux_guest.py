#!/usr/bin/env python3
"""The Linux comparator: an i386 Linux guest built from Debian packages only,
booted on exactly the emulated machine our kernel boots on (the QEMU command,
CPU model and memory of tools/qemu_run.py), so that a figure of ours and the
same work done by Linux come from one run under the same emulation. It is
also an independent reader of disk images: give it an image and a script.

The guest is Debian's `linux-image-*-686` kernel from the i386 archive and an
initramfs of `busybox-static:i386` holding the test programs (C sources are
compiled `gcc -m32 -static`). Its /init runs the script with the programs in
/bin; the console is captured and the script's own output and exit status
come back.

    tools/linux_guest.py [--script FILE | --run 'COMMANDS'] [--program F]...
                         [--disk IMAGE] [--kmod NAME]... [--timeout S] [--log F]

As a module it gives `run()`, which returns a qemu_run.Result with two more
fields: `script_output` (what the script printed) and `script_status`.
"""
import argparse
import lzma
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_WORK = os.path.join(TOP, "build", "linux-guest")
KERNEL_META = "linux-image-686:i386"
BUSYBOX = "busybox-static:i386"
# Block drivers a disk image needs, with what they depend on.
DISK_KMODS = ["ata_piix", "sd_mod"]
BEGIN = "linux-guest: script begins"
END = re.compile(r"^linux-guest: script exit (\d+)$", re.M)

INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
for m in $(cat /etc/kmods); do insmod /lib/kmods/$m.ko || echo "linux-guest: insmod $m failed"; done
[ -n "$(cat /etc/kmods)" ] && sleep 1
export PATH=/bin
cd /work
echo "%s"
sh /etc/script < /dev/null
st=$?
# The end line starts a line of its own even after output without a newline.
echo
echo "linux-guest: script exit $st"
poweroff -f
""" % BEGIN


class GuestError(Exception):
    pass


def sh(cmd, cwd=None):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise GuestError("%s failed:\n%s" % (" ".join(cmd), r.stdout))
    return r.stdout


def kernel_package():
    """The versioned kernel package that the meta-package points at."""
    out = sh(["apt-cache", "depends", KERNEL_META])
    m = re.search(r"Depends: (linux-image-[0-9][^\s:]*-686)(?::i386)?", out)
    if not m:
        raise GuestError("no kernel behind %s:\n%s" % (KERNEL_META, out))
    return m.group(1) + ":i386"


def fetch(work):
    """Downloads and unpacks the kernel and busybox packages once."""
    root = os.path.join(work, "root")
    stamp = os.path.join(work, "unpacked")
    if os.path.exists(stamp):
        return root
    debs = os.path.join(work, "debs")
    os.makedirs(debs, exist_ok=True)
    for pkg in [kernel_package(), BUSYBOX]:
        name = pkg.split(":")[0]
        if not any(f.startswith(name + "_") for f in os.listdir(debs)):
            sh(["apt-get", "download", "-q", pkg], cwd=debs)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    for f in sorted(os.listdir(debs)):
        if f.endswith(".deb"):
            sh(["dpkg-deb", "-x", os.path.join(debs, f), root])
    open(stamp, "w").close()
    return root


def vmlinuz(root):
    boot = os.path.join(root, "boot")
    names = [f for f in os.listdir(boot) if f.startswith("vmlinuz-")]
    if len(names) != 1:
        raise GuestError("expected one kernel in %s, found %s" % (boot, names))
    return os.path.join(boot, names[0])


def module_dir(root):
    base = os.path.join(root, "lib", "modules")
    return os.path.join(base, os.listdir(base)[0])


def module_index(root):
    """Module name -> path of its file, for every module of the kernel."""
    index = {}
    for d, _, files in os.walk(module_dir(root)):
        for f in files:
            m = re.match(r"(.+)\.ko(\.xz)?$", f)
            if m:
                index[m.group(1).replace("-", "_")] = os.path.join(d, f)
    return index


def module_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    return lzma.decompress(data) if path.endswith(".xz") else data


def module_depends(data):
    """The "depends=" list of a module's .modinfo section (ELF32)."""
    if data[:4] != b"\x7fELF" or data[4] != 1:
        raise GuestError("not an ELF32 module")
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
    secs = [struct.unpack_from("<IIIIII", data, shoff + i * shentsize)
            for i in range(shnum)]
    strtab = secs[shstrndx]
    for name, _, _, _, off, size in secs:
        end = data.index(b"\0", strtab[4] + name)
        if data[strtab[4] + name:end] == b".modinfo":
            for item in data[off:off + size].split(b"\0"):
                if item.startswith(b"depends="):
                    deps = item[len(b"depends="):].decode()
                    return [d.replace("-", "_") for d in deps.split(",") if d]
    return []


def module_order(root, wanted):
    """The wanted modules and what they need, each after its needs."""
    index = module_index(root)
    order, seen = [], set()

    def visit(name):
        name = name.replace("-", "_")
        if name in seen:
            return
        seen.add(name)
        if name not in index:
            raise GuestError("no module %s in the Debian kernel" % name)
        for dep in module_depends(module_bytes(index[name])):
            visit(dep)
        order.append(name)

    for w in wanted:
        visit(w)
    return [(n, index[n]) for n in order]


class Cpio:
    """A newc archive, written without needing root for device nodes."""

    def __init__(self):
        self.parts = []
        self.ino = 1

    def add(self, name, mode, data=b"", rdev=(0, 0)):
        name_b = name.encode() + b"\0"
        hdr = b"070701" + b"".join(b"%08x" % v for v in (
            self.ino, mode, 0, 0, 2 if mode & 0o040000 else 1, 0, len(data),
            0, 0, rdev[0], rdev[1], len(name_b), 0))
        self.ino += 1
        blob = hdr + name_b
        blob += b"\0" * (-len(blob) % 4) + data
        blob += b"\0" * (-len(blob) % 4)
        self.parts.append(blob)

    def dir(self, name):
        self.add(name, 0o040755)

    def file(self, name, data, mode=0o100644):
        self.add(name, mode, data)

    def node(self, name, major, minor):
        self.add(name, 0o020600, rdev=(major, minor))

    def bytes(self):
        self.add("TRAILER!!!", 0)
        return b"".join(self.parts)


def compile_program(src, out_dir):
    out = os.path.join(out_dir, os.path.splitext(os.path.basename(src))[0])
    sh(["gcc", "-m32", "-static", "-O2", "-o", out, src])
    return out


def build_initramfs(root, path, script, programs, kmods):
    c = Cpio()
    for d in ["bin", "dev", "etc", "proc", "sys", "work", "lib", "lib/kmods", "mnt", "tmp"]:
        c.dir(d)
    c.node("dev/console", 5, 1)
    c.node("dev/null", 1, 3)
    with open(os.path.join(root, "bin", "busybox"), "rb") as f:
        c.file("bin/busybox", f.read(), 0o100755)
    c.file("init", INIT.encode(), 0o100755)
    c.file("etc/script", script.encode())
    c.file("etc/kmods", "".join(n + "\n" for n, _ in kmods).encode())
    for name, mpath in kmods:
        c.file("lib/kmods/%s.ko" % name, module_bytes(mpath))
    for p in programs:
        with open(p, "rb") as f:
            c.file("bin/" + os.path.basename(p), f.read(), 0o100755)
    with open(path, "wb") as f:
        f.write(c.bytes())


def command(qemu, kernel, initramfs, disk=None, accel=None,
            memory_mb=qemu_run.MEMORY_MB, extra=()):
    cmd = qemu_run.machine_command(qemu, accel, memory_mb) + [
        "-kernel", kernel, "-initrd", initramfs,
        "-append", "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init"]
    if disk:
        cmd += ["-drive", "file=%s,format=raw,if=ide,index=0" % disk]
    return cmd + list(extra)


def prepare(tmp, script, programs=(), disk=None, kmods=(), work=None,
            qemu=None, accel=None, memory_mb=qemu_run.MEMORY_MB, extra=()):
    """The QEMU command that boots the guest on an initramfs made in tmp,
    for callers that watch the guest themselves (extra: more QEMU
    arguments, a network device for example)."""
    work = work or DEFAULT_WORK
    qemu = qemu or shutil.which("qemu-system-i386") or "qemu-system-i386"
    root = fetch(work)
    wanted = list(kmods) + (DISK_KMODS if disk else [])
    progs = [compile_program(p, tmp) if p.endswith(".c") else p
             for p in programs]
    initramfs = os.path.join(tmp, "initramfs.cpio")
    build_initramfs(root, initramfs, script, progs, module_order(root, wanted))
    return command(qemu, vmlinuz(root), initramfs, disk, accel, memory_mb, extra)


def run(script, programs=(), disk=None, kmods=(), timeout=300, work=None,
        qemu=None, accel=None, memory_mb=qemu_run.MEMORY_MB):
    """Boots the guest, runs the shell script in /work with the programs in
    /bin (C sources are compiled first) and the disk image as /dev/sda."""
    with tempfile.TemporaryDirectory(prefix="linux-guest-") as tmp:
        cmd = prepare(tmp, script, programs, disk, kmods, work, qemu, accel, memory_mb)
        result = qemu_run.watch(cmd, marker=END.pattern, timeout=timeout,
                                stop_on_panic=False)
    out = result.output
    m = END.search(out)
    begin = out.find(BEGIN)
    result.script_status = int(m.group(1)) if m else None
    # Less the newline that /init puts before the end line.
    result.script_output = (out[begin + len(BEGIN) + 1:m.start() - 1]
                            if m and begin >= 0 else "")
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    g = ap.add_mutually_exclusive_group()
    g.add_argument("--script", help="shell script the guest runs")
    g.add_argument("--run", help="shell commands the guest runs")
    ap.add_argument("--program", action="append", default=[],
                    help="a test program (C source or static i386 binary) for /bin")
    ap.add_argument("--disk", help="raw disk image, the guest's /dev/sda")
    ap.add_argument("--kmod", action="append", default=[],
                    help="kernel module to load first (for example ufs)")
    ap.add_argument("--timeout", type=int, default=300)
    qemu_run.add_accel_argument(ap)
    ap.add_argument("--work", default=DEFAULT_WORK, help="package cache")
    ap.add_argument("--log", help="write the whole console here")
    ap.add_argument("--print-command", action="store_true",
                    help="print the QEMU command line too")
    a = ap.parse_args()
    print("linux_guest: accelerator %s (%s)" % qemu_run.choose_accel("qemu-system-i386"),
          file=sys.stderr)
    if a.script:
        with open(a.script) as f:
            script = f.read()
    else:
        script = a.run or "uname -a"
    try:
        r = run(script, a.program, a.disk, a.kmod, a.timeout, a.work)
    except GuestError as e:
        sys.exit("linux_guest: %s" % e)
    if a.log:
        with open(a.log, "w") as f:
            f.write(r.output)
    if a.print_command:
        print("linux_guest: %s" % " ".join(r.command), file=sys.stderr)
    if r.script_status is None:
        sys.exit("linux_guest: the script did not finish\n%s" % r.report())
    sys.stdout.write(r.script_output)
    sys.exit(r.script_status)


if __name__ == "__main__":
    main()
