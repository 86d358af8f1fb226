#!/usr/bin/env python3
"""The Linux comparator: an i386 Linux guest built from Debian packages only,
booted on exactly the emulated machine our kernel boots on (the QEMU command,
CPU model and memory of tools/qemu_run.py), so that a figure of ours and the
same work done by Linux come from one run under the same emulation. It is
also an independent reader of disk images: give it an image and a script.

The guest is one named Debian kernel from the i386 archive (KERNEL, with
its version KERNEL_VERSION: a figure compared with Linux's moves only when
we move, never with the archive's kernel of the day) and an initramfs of `busybox-static:i386`, the network tools of NET_TOOLS with the
libraries they load, and the test programs (C sources are compiled
`gcc -m32 -static`). Its /init runs the script with the programs in /bin;
the console is captured and the script's own output and exit status come
back.

The packages are fetched and unpacked once, by `--prepare` (tools/setup.sh
runs it), into build/linux-guest with a base initramfs; a boot only reads
them and adds a small archive of its own (script, programs, modules).

    tools/linux_guest.py --prepare
    tools/linux_guest.py [--script FILE | --run 'COMMANDS'] [--program F]...
                         [--disk IMAGE] [--kmod NAME]... [--timeout S] [--log F]
                         [--router [--link-ports P,P,...]]

With --router the guest is the peer of the router that tools/run-qemu.sh
boots: its eth<i> is on the link of the router's em<i>, up with the
address 10.0.<i+1>.2/24 before the script runs (qemu_run.ROUTER_PORTS),
so that `--router --run 'ping -c 3 10.0.1.1'` pings the router.

As a module it gives `run()`, which returns a qemu_run.Result with two more
fields: `script_output` (what the script printed) and `script_status`.
"""
import argparse
import json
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
# The reference kernel, pinned. Moving it is a change of the reference:
# every Linux figure is taken again.
KERNEL = "linux-image-6.1.0-59-686:i386"
KERNEL_VERSION = "6.1.195-1"
BUSYBOX = "busybox-static:i386"
# The peer's tools on a network link; later tests add theirs here.
NET_TOOLS = ["iproute2", "iputils-ping", "iputils-arping", "iputils-tracepath",
             "netcat-openbsd", "iperf3", "tcpdump", "ethtool", "rpcbind",
             "nfs-kernel-server", "ppp"]
# Modules a network test may load; preparation checks that each is in the
# kernel with everything it needs.
NET_KMODS = ["e1000", "8021q", "bonding", "ip_gre", "ipip", "mpls_router",
             "mpls_iptunnel", "xfrm_user", "xfrm_interface", "esp4", "ah4",
             "nfs", "nfsv3", "nfsv4", "nfsd", "ppp_async", "pppoe"]
# Library files of the tools that a program loads by name rather than by
# linking (pppd's PPPoE plugin, under both of its names).
TOOL_PLUGINS = ("usr/lib/pppd/2.4.9/pppoe.so", "usr/lib/pppd/2.4.9/rp-pppoe.so")
# Where the tools' files and their libraries go in the initramfs.
TOOL_DIRS = ("bin", "sbin", "usr/bin", "usr/sbin")
LIB_DIRS = ("lib/i386-linux-gnu", "usr/lib/i386-linux-gnu", "lib", "usr/lib")
INTERP = "lib/ld-linux.so.2"
MANIFEST = "prepared.json"
# The script's shell. Busybox's own shell runs its applets before any
# program of the same name on the path, which would hide the real tools.
SHELL = "dash"
# Block drivers a disk image needs, with what they depend on.
DISK_KMODS = ["ata_piix", "sd_mod"]
BEGIN = "linux-guest: script begins"
END = re.compile(r"^linux-guest: script exit (\d+)$", re.M)

INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
# Busybox leaves the real tools' files alone; /bin/sh is the real shell.
ln -sf dash /bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
for m in $(cat /etc/kmods); do insmod /lib/kmods/$m.ko || echo "linux-guest: insmod $m failed"; done
[ -n "$(cat /etc/kmods)" ] && sleep 1
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
cd /work
echo "%s"
/bin/dash /etc/script < /dev/null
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


def kernel_release():
    """What `uname -r` says in the guest: the package's ABI name."""
    return KERNEL.split(":")[0][len("linux-image-"):]


def kernel_deb_name():
    """The pinned kernel's .deb as apt-get download names it."""
    return "%s_%s_i386.deb" % (KERNEL.split(":")[0], KERNEL_VERSION.replace(":", "%3a"))


def download_kernel(debs):
    """Fetches the pinned kernel, exactly that version."""
    if os.path.exists(os.path.join(debs, kernel_deb_name())):
        return
    r = subprocess.run(["apt-get", "download", "-q", "%s=%s" % (KERNEL, KERNEL_VERSION)],
                       cwd=debs, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0 or not os.path.exists(os.path.join(debs, kernel_deb_name())):
        raise GuestError(
            "the reference kernel %s version %s could not be fetched (run apt-get update; "
            "if the archive no longer has it, move KERNEL and KERNEL_VERSION in "
            "tools/linux_guest.py to one it has and take the Linux figures again):\n%s"
            % (KERNEL, KERNEL_VERSION, r.stdout))


def prepared(work):
    """Whether work holds the guest of this package list and kernel."""
    try:
        with open(os.path.join(work, MANIFEST)) as f:
            m = json.load(f)
    except (OSError, ValueError):
        return False
    return (m.get("wanted") == wanted_packages() and KERNEL in m.get("packages", ())
            and m.get("kernel_version", KERNEL_VERSION) == KERNEL_VERSION
            and m.get("plugins", []) == list(TOOL_PLUGINS))


# What packages depend on only to be installed and configured (and the
# -common packages of data files), left out of the guest. pppd links the
# PAM library itself, so libpam0g stays; its modules do not.
SETUP_ONLY = {"debconf", "cdebconf", "dpkg", "adduser", "passwd", "tar", "install-info",
              "libcap2-bin", "libpam-modules"}


def wanted_packages():
    return [BUSYBOX] + [p + ":i386" for p in [SHELL] + NET_TOOLS]


def dependency_closure(pkgs):
    """The packages and the libraries they depend on, first alternative of
    each choice; the rest of what they depend on (debconf, dpkg, ...) sets
    up an installed system and is left out of an initramfs."""
    seen, todo = set(pkgs), list(pkgs)
    while todo:
        out = sh(["apt-cache", "depends", "--no-recommends", "--no-suggests",
                  "--no-conflicts", "--no-breaks", "--no-replaces",
                  "--no-enhances"] + todo)
        todo = []
        group_open = False
        for line in out.splitlines():
            m = re.match(r"^ ([ |])(?:Pre)?Depends: (<)?([^>\s]+)", line)
            if not m:
                continue
            first, group_open = not group_open, m.group(1) == "|"
            name = m.group(3).split(":")[0]
            if not first or m.group(2):
                continue
            if name in SETUP_ONLY or name.endswith("-common"):
                continue
            pkg = name + ":i386"
            if pkg not in seen:
                seen.add(pkg)
                todo.append(pkg)
    return sorted(seen)


def elf_needed(data):
    """The DT_NEEDED names of an ELF32 file, or None for a file that is
    not a dynamically linked ELF32 one."""
    if data[:4] != b"\x7fELF" or data[4] != 1:
        return None
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x2e)
    secs = [struct.unpack_from("<IIIIIII", data, shoff + i * shentsize)
            for i in range(shnum)]
    for _, stype, _, _, off, size, link in secs:
        if stype != 6:  # SHT_DYNAMIC
            continue
        stroff = secs[link][4]
        names = []
        for i in range(0, size, 8):
            tag, val = struct.unpack_from("<iI", data, off + i)
            if tag == 0:
                break
            if tag == 1:  # DT_NEEDED
                names.append(data[stroff + val:data.index(b"\0", stroff + val)].decode())
        return names
    return None


def base_files(root, tool_files):
    """The tools' files and every library they load, as paths in root
    (symbolic links with the files they point at)."""
    files, todo = set(), [INTERP] + list(tool_files)
    while todo:
        rel = todo.pop()
        if rel in files:
            continue
        files.add(rel)
        path = os.path.join(root, rel)
        if os.path.islink(path):
            target = os.readlink(path)
            todo.append(os.path.normpath(target.lstrip("/") if target.startswith("/")
                                         else os.path.join(os.path.dirname(rel), target)))
            continue
        if not os.path.isfile(path):
            raise GuestError("%s is missing from the unpacked packages" % rel)
        with open(path, "rb") as f:
            needed = elf_needed(f.read())
        for lib in needed or []:
            for d in LIB_DIRS:
                if os.path.lexists(os.path.join(root, d, lib)):
                    todo.append(os.path.join(d, lib))
                    break
            else:
                raise GuestError("%s needs %s, which no package gave" % (rel, lib))
    return sorted(files)


PASSWD = b"root:x:0:0:root:/:/bin/sh\ntcpdump:x:0:0:tcpdump:/:/bin/sh\n"
GROUP = b"root:x:0:\ntcpdump:x:0:\n"
HOSTS = b"127.0.0.1 localhost\n"


def build_base(root, path, tool_files):
    """The initramfs every boot starts from: directories, busybox, the
    tools with their libraries, and the few files of /etc they read."""
    c = Cpio()
    dirs = {"bin", "dev", "etc", "proc", "sys", "work", "lib", "lib/kmods", "mnt",
            "tmp", "run", "var", "var/run", "usr"}
    files = base_files(root, tool_files)
    for f in files:
        d = os.path.dirname(f)
        while d:
            dirs.add(d)
            d = os.path.dirname(d)
    for d in sorted(dirs):
        c.dir(d)
    c.node("dev/console", 5, 1)
    c.node("dev/null", 1, 3)
    with open(os.path.join(root, "bin", "busybox"), "rb") as f:
        c.file("bin/busybox", f.read(), 0o100755)
    for f in files:
        p = os.path.join(root, f)
        if os.path.islink(p):
            c.add(f, 0o120777, os.readlink(p).encode())
        else:
            with open(p, "rb") as fh:
                c.file(f, fh.read(), 0o100755)
    c.file("etc/passwd", PASSWD)
    c.file("etc/group", GROUP)
    c.file("etc/hosts", HOSTS)
    tmp = path + ".new"
    with open(tmp, "wb") as f:
        f.write(c.bytes())
    os.replace(tmp, path)


def prepare_root(work=None):
    """Downloads the kernel, busybox and the network tools with their
    libraries, unpacks them and builds the base initramfs: the set-up step
    (tools/setup.sh), done again only when the package list changed."""
    work = work or DEFAULT_WORK
    root = os.path.join(work, "root")
    want = wanted_packages()
    if prepared(work) and os.path.exists(os.path.join(work, "base.cpio")):
        return root
    debs = os.path.join(work, "debs")
    os.makedirs(debs, exist_ok=True)
    download_kernel(debs)
    tools = dependency_closure(want)
    names = [p.split(":")[0] for p in tools]
    missing = [p for p, n in zip(tools, names)
               if not any(f.startswith(n + "_") for f in os.listdir(debs))]
    if missing:
        sh(["apt-get", "download", "-q"] + missing, cwd=debs)
    pkgs = [KERNEL] + tools
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    tool_files = []
    kernel_name = KERNEL.split(":")[0]
    for f in sorted(os.listdir(debs)):
        if not f.endswith(".deb"):
            continue
        # Of the kernels fetched over time, the pinned one only.
        if f.startswith("linux-image-") and f != kernel_deb_name():
            continue
        if f.split("_")[0] not in names and f.split("_")[0] != kernel_name:
            continue
        sh(["dpkg-deb", "-x", os.path.join(debs, f), root])
        if f.split("_")[0] in [SHELL] + NET_TOOLS:
            tool_files += tool_paths(os.path.join(debs, f))
    module_order(root, NET_KMODS)
    build_base(root, os.path.join(work, "base.cpio"), tool_files)
    with open(os.path.join(work, MANIFEST), "w") as f:
        json.dump({"wanted": want, "packages": pkgs, "kernel_version": KERNEL_VERSION,
                   "plugins": list(TOOL_PLUGINS)}, f, indent=1)
    return root


def tool_paths(deb):
    """The programs a package installs, as paths relative to the root."""
    out = sh(["dpkg-deb", "-c", deb])
    paths = []
    for line in out.splitlines():
        path = line.split(None, 5)[5].split(" -> ")[0].lstrip("./")
        if ((os.path.dirname(path) in TOOL_DIRS or path in TOOL_PLUGINS) and
                not line.startswith("d")):
            paths.append(path)
    return paths


def fetch(work):
    """The unpacked packages, as --prepare left them: a boot never
    downloads."""
    root = os.path.join(work, "root")
    if not prepared(work) or not os.path.exists(os.path.join(work, "base.cpio")):
        raise GuestError("the Linux guest's packages are not prepared in %s (or the "
                         "list or the pinned kernel %s %s changed): run tools/setup.sh "
                         "or tools/linux_guest.py --prepare" % (work, KERNEL, KERNEL_VERSION))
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


def build_initramfs(root, path, script, programs, kmods, work=None):
    """The prepared base archive followed by this boot's own: /init, the
    script, the modules to load and the programs (the kernel unpacks
    concatenated archives in turn)."""
    c = Cpio()
    c.file("init", INIT.encode(), 0o100755)
    c.file("etc/script", script.encode())
    c.file("etc/kmods", "".join(n + "\n" for n, _ in kmods).encode())
    for name, mpath in kmods:
        c.file("lib/kmods/%s.ko" % name, module_bytes(mpath))
    for p in programs:
        with open(p, "rb") as f:
            c.file("bin/" + os.path.basename(p), f.read(), 0o100755)
    with open(os.path.join(work or DEFAULT_WORK, "base.cpio"), "rb") as f:
        base = f.read()
    with open(path, "wb") as f:
        f.write(base)
        f.write(c.bytes())


def command(qemu, kernel, initramfs, disk=None, accel=None,
            memory_mb=qemu_run.MEMORY_MB, extra=()):
    cmd = qemu_run.machine_command(qemu, accel, memory_mb) + [
        "-kernel", kernel, "-initrd", initramfs,
        # no_timer_check: on a loaded host the emulated timer can miss the
        # guest's IO-APIC timer test, and the guest then panics at boot.
        # cryptomgr.notests and noisapnp: under TCG the self-tests of every
        # crypto algorithm took 3 s of each boot's 7 CPU seconds and the
        # ISA Plug and Play probe (of a machine with no ISA cards) 0.7 s;
        # the algorithms themselves are the same.
        "-append", "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check "
        "cryptomgr.notests noisapnp rdinit=/init"]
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
    build_initramfs(root, initramfs, script, progs, module_order(root, wanted), work)
    return command(qemu, vmlinuz(root), initramfs, disk, accel, memory_mb, extra)


def run(script, programs=(), disk=None, kmods=(), timeout=300, work=None,
        qemu=None, accel=None, memory_mb=qemu_run.MEMORY_MB, extra=()):
    """Boots the guest, runs the shell script in /work with the programs in
    /bin (C sources are compiled first) and the disk image as /dev/sda;
    extra: more QEMU arguments (network devices)."""
    with tempfile.TemporaryDirectory(prefix="linux-guest-") as tmp:
        cmd = prepare(tmp, script, programs, disk, kmods, work, qemu, accel, memory_mb,
                      extra)
        result = qemu_run.watch(cmd, marker=END.pattern, timeout=timeout,
                                stop_on_panic=False)
        if "Kernel panic" in result.output and BEGIN not in result.output:
            # Under TCG the guest has taken a double fault in its early
            # memory set-up; before the script begins nothing of the test
            # has happened, so one more boot is the same test.
            print("linux_guest: the guest panicked before the script began: booted once more")
            first = result.output
            result = qemu_run.watch(cmd, marker=END.pattern, timeout=timeout,
                                    stop_on_panic=False)
            result.output = ("---- the boot that panicked ----\n%s\n---- the next boot ----\n%s"
                             % (first, result.output))
    out = result.output
    m = END.search(out)
    begin = out.find(BEGIN)
    result.script_status = int(m.group(1)) if m else None
    # Less the newline that /init puts before the end line.
    result.script_output = (out[begin + len(BEGIN) + 1:m.start() - 1]
                            if m and begin >= 0 else "")
    return result


def router_peer_setup(ports):
    """Shell lines that bring the guest's ports up with their addresses on
    the router's links, each then given a bounded while for its carrier."""
    lines = []
    for i in range(ports):
        lines += ["ip link set eth%d up && ip addr add %s/24 dev eth%d"
                  % (i, qemu_run.router_peer_address(i), i),
                  "n=0; until grep -qx 1 /sys/class/net/eth%d/carrier 2>/dev/null || "
                  "[ $n -ge 100 ]; do n=$((n + 1)); sleep 0.1; done" % i]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    g = ap.add_mutually_exclusive_group()
    g.add_argument("--prepare", action="store_true",
                   help="fetch and unpack the packages and build the base initramfs "
                   "(tools/setup.sh runs this), then exit")
    g.add_argument("--script", help="shell script the guest runs")
    g.add_argument("--run", help="shell commands the guest runs")
    ap.add_argument("--program", action="append", default=[],
                    help="a test program (C source or static i386 binary) for /bin")
    ap.add_argument("--disk", help="raw disk image, the guest's /dev/sda")
    ap.add_argument("--kmod", action="append", default=[],
                    help="kernel module to load first (for example ufs)")
    ap.add_argument("--timeout", type=int, default=300)
    ap.add_argument("--router", action="store_true",
                    help="join the links of the router tools/run-qemu.sh boots: eth<i> "
                    "on em<i>'s link with 10.0.<i+1>.2/24")
    ap.add_argument("--link-ports", type=qemu_run.parse_link_ports,
                    help="with --router: the links' UDP ports, as given to tools/run-qemu.sh")
    qemu_run.add_accel_argument(ap)
    ap.add_argument("--work", default=DEFAULT_WORK, help="package cache")
    ap.add_argument("--log", help="write the whole console here")
    ap.add_argument("--print-command", action="store_true",
                    help="print the QEMU command line too")
    a = ap.parse_args()
    if a.prepare:
        try:
            prepare_root(a.work)
        except GuestError as e:
            sys.exit("linux_guest: %s" % e)
        print("linux_guest: prepared in %s" % a.work)
        return
    print("linux_guest: accelerator %s (%s)" % qemu_run.choose_accel("qemu-system-i386"),
          file=sys.stderr)
    if a.script:
        with open(a.script) as f:
            script = f.read()
    else:
        script = a.run or "uname -a"
    kmods, extra = list(a.kmod), []
    if a.link_ports and not a.router:
        sys.exit("linux_guest: --link-ports goes with --router")
    if a.router:
        links = a.link_ports or qemu_run.router_link_ports(qemu_run.ROUTER_PORTS)
        script = router_peer_setup(len(links) // 2) + script
        kmods.append("e1000")
        extra = qemu_run.link_args(links, router_side=False)
    try:
        r = run(script, a.program, a.disk, kmods, a.timeout, a.work, extra=extra)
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
