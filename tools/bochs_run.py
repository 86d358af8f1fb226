#!/usr/bin/env python3
"""Boots a GRUB rescue image (tools/mkgrubiso.py) under Bochs, a second
emulated processor and PC beside QEMU, and reads its serial console:

    tools/bochs_run.py [--iso FILE | --build DIR] [--timeout S] [--marker RE]

Bochs runs a Pentium III (p3_katmai) with its own BIOS and a serial port
that sends at the line's real speed. It runs headless: Debian's build has
no "nogui" display, so the VNC display waits for no client; its sound
devices are dummies (the ALSA plugin aborts without a sound card); its
clock follows the emulated instructions. Debian builds it with its
debugger, which stops before the first instruction: a command file
continues at once.

The console is a file Bochs writes; it is read until a marker, the halt
line, a panic, Bochs's exit or the time-out, and Bochs is then ended. As a
module it gives `boot()`, which returns a qemu_run.Result, and `missing()`.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402

CPU_MODEL = "p3_katmai"
BIOS = "/usr/share/bochs/BIOS-bochs-latest"
VGA_BIOS = "/usr/share/vgabios/vgabios.bin"
HALTED = "The operating system has halted."
# GRUB draws on the serial console with terminal controls.
ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")

BOCHSRC = """\
megs: %(megs)d
cpu: model=%(cpu)s
romimage: file=%(bios)s
vgaromimage: file=%(vgabios)s
display_library: rfb, options="timeout=0"
ata0-master: type=cdrom, path=%(iso)s, status=inserted
boot: cdrom
com1: enabled=1, mode=file, dev=%(console)s
sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy
speaker: enabled=0
mouse: enabled=0
clock: sync=none
log: %(log)s
panic: action=fatal
error: action=report
info: action=ignore
debug: action=ignore
"""


def missing():
    """What this machine lacks to boot under Bochs, by package name."""
    need = []
    if shutil.which("bochs") is None:
        need.append("bochs")
    if not os.path.exists(BIOS):
        need.append("bochsbios")
    if not os.path.exists(VGA_BIOS):
        need.append("vgabios")
    return need


def config(iso, console, log, memory_mb=qemu_run.MEMORY_MB):
    return BOCHSRC % {"megs": memory_mb, "cpu": CPU_MODEL, "bios": BIOS,
                      "vgabios": VGA_BIOS, "iso": os.path.abspath(iso),
                      "console": console, "log": log}


def clean(raw):
    return ESCAPES.sub("", raw.decode("latin-1").replace("\r", ""))


def private_network():
    """A command prefix that starts a program in a network namespace of its
    own: Bochs's display server listens on every address without a password,
    and there it reaches nothing. Empty (with a warning) where no namespace
    can be made."""
    if shutil.which("unshare"):
        for prefix in (["unshare", "--net"],
                       ["unshare", "--user", "--map-root-user", "--net"]):
            if subprocess.run(prefix + ["true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return prefix
    print("bochs_run: no network namespace can be made here: Bochs's display "
          "server listens on this machine's addresses while it runs",
          file=sys.stderr)
    return []


def boot(iso, marker=None, timeout=240, memory_mb=qemu_run.MEMORY_MB,
         workdir=None, stop_on_panic=True):
    """Boots the image and reads the console until `marker` (a regular
    expression; default the halt line), a panic, Bochs's exit or `timeout`
    seconds. The Result's reason is "marker", "panic", "exit" or "timeout";
    Bochs's own log is in Result.bochs_log."""
    own = workdir is None
    work = workdir or tempfile.mkdtemp(prefix="bochs-")
    console = os.path.join(work, "com1.txt")
    log = os.path.join(work, "bochs.log")
    rc = os.path.join(work, "bochsrc")
    cmds = os.path.join(work, "commands")
    with open(rc, "w") as f:
        f.write(config(iso, console, log, memory_mb))
    with open(cmds, "w") as f:
        f.write("c\n")
    open(console, "wb").close()
    cmd = private_network() + ["bochs", "-q", "-f", rc, "-rc", cmds]
    marker_re = re.compile(marker or re.escape(HALTED), re.M)
    start = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=work, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    reason = None
    raw = b""
    try:
        with open(console, "rb") as f:
            while True:
                chunk = f.read()
                if chunk:
                    raw += chunk
                    text = clean(raw)
                    if marker_re.search(text):
                        reason = "marker"
                        break
                    if stop_on_panic and qemu_run.PANIC.search(text):
                        # Let the rest of the report arrive.
                        time.sleep(1)
                        raw += f.read()
                        reason = "panic"
                        break
                    continue
                if proc.poll() is not None:
                    raw += f.read()
                    reason = "exit"
                    break
                if time.monotonic() - start >= timeout:
                    reason = "timeout"
                    break
                time.sleep(0.2)
    finally:
        if proc.poll() is None:
            # Bochs and anything it started share its session.
            os.killpg(proc.pid, signal.SIGKILL)
        status = proc.wait()
    result = qemu_run.Result(clean(raw), reason, status,
                             time.monotonic() - start, cmd)
    try:
        with open(log, "rb") as f:
            result.bochs_log = f.read()[-4000:].decode("latin-1")
    except OSError:
        result.bochs_log = ""
    if own:
        shutil.rmtree(work, ignore_errors=True)
    return result


def main():
    import mkgrubiso
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--iso", help="a GRUB rescue image (default: build one)")
    ap.add_argument("--build", default=mkgrubiso.DEFAULT_BUILD,
                    help="the build to make the image from")
    ap.add_argument("--timeout", type=float, default=240, help="seconds")
    ap.add_argument("--marker", help="stop at this regular expression "
                    "(default: the halt line)")
    ap.add_argument("--memory", type=int, default=qemu_run.MEMORY_MB, help="MiB")
    args = ap.parse_args()
    need = missing()
    if need:
        sys.exit("bochs_run: missing %s: run tools/setup.sh" % ", ".join(need))
    iso = args.iso
    if iso is None:
        try:
            iso = mkgrubiso.build_iso(args.build)
        except RuntimeError as e:
            sys.exit("bochs_run: %s" % e)
    result = boot(iso, args.marker, args.timeout, args.memory)
    sys.stdout.write(result.output)
    print("\nbochs_run: ended by %s after %.1fs" % (result.reason, result.elapsed),
          file=sys.stderr)
    sys.exit(0 if result.reason == "marker" else 1)


if __name__ == "__main__":
    main()
