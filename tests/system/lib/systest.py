"""A small runner for system tests: each test is a function taking the
machine description; a failure shows the console log of the boot."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

import qemu_run


class Failure(Exception):
    pass


class Machine:
    def __init__(self, args):
        self.kernel = args.kernel
        self.loader = args.loader
        self.qemu = args.qemu
        self.tmp = tempfile.mkdtemp(prefix="systest-")

    def boot(self, append="", modules=(), marker=None, timeout=60,
             kernel=None, **kw):
        return qemu_run.boot(self.qemu, self.loader, kernel or self.kernel,
                             append=append, modules=modules, marker=marker,
                             timeout=timeout, **kw)

    def file(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


def built(m, *parts):
    """A file the build made beside the kernel m boots."""
    return os.path.join(os.path.dirname(os.path.abspath(m.kernel)), *parts)


def user_program(m, name):
    """The path of the user program NAME, built beside the kernel."""
    return built(m, "user", name)


def ffs_image(m, tree, name, size="4m", options=("version=2", "minfree=0"), inodes=None):
    """The UFS image m.tmp/NAME that makefs makes of the directory TREE, of
    SIZE and with the makefs OPTIONS (and room for INODES files when
    given); its path."""
    img = os.path.join(m.tmp, name)
    cmd = ["makefs", "-t", "ffs", "-s", size]
    if inodes is not None:
        cmd += ["-f", str(inodes)]
    for o in options:
        cmd += ["-o", o]
    subprocess.run(cmd + [img, tree], check=True, stdout=subprocess.DEVNULL)
    return img


def empty_ffs_image(m, name, size, **kw):
    """ffs_image of an empty root directory (mode 755); its path."""
    tree = os.path.join(m.tmp, os.path.splitext(name)[0] + "-empty")
    os.makedirs(tree, exist_ok=True)
    os.chmod(tree, 0o755)
    return ffs_image(m, tree, name, size, **kw)


def program_tree(m, name, names=None):
    """The root tree m.tmp/NAME-tree: /dev, and /sbin holding the user
    program NAME (mode 555) under each of NAMES (its own name by default);
    its path."""
    tree = os.path.join(m.tmp, name + "-tree")
    for d in ("sbin", "dev"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    prog = user_program(m, name)
    for n in names or (name,):
        shutil.copy(prog, os.path.join(tree, "sbin", n))
        os.chmod(os.path.join(tree, "sbin", n), 0o555)
    return tree


def program_root(m, name, size="4m", **kw):
    """A root volume m.tmp/NAME-root.img holding program_tree(m, NAME); its
    path."""
    return ffs_image(m, program_tree(m, name), name + "-root.img", size, **kw)


def check(cond, result, what):
    if not cond:
        raise Failure("%s\n%s" % (what, result.report()))


# How late a timer of the guest may fire in the host's time before it
# counts as stalled: a guest under TCG on a loaded host loses ticks, so
# its timers run late in wall time (gaps of twice the period seen), never
# early.
TIMER_STALL = 4.5


def timer_spacing_ok(gaps, earliest, period):
    """Whether timer-driven sends at these gaps (host seconds) kept a
    timer of `period` seconds: none before `earliest`, none stalled."""
    return all(earliest <= x <= TIMER_STALL * period for x in gaps)


def selftest_boot(m, append, lines=(), **kw):
    """Boots with the kernel self-tests APPEND names and checks that they
    passed and printed LINES in this order."""
    r = m.boot(append=append, marker=r"^selftest: (done|FAILED)$", **kw)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, lines)
    return r


def shared_selftest_boot(m, names, lines=(), **kw):
    """selftest_boot for the self-tests NAMES (a tuple) run together in one
    boot, which the first check to ask for it makes and the others share:
    a file of many checks that each need one self-test boots once, and each
    check reads only its own lines of that boot."""
    boots = m.__dict__.setdefault("shared_boots", {})
    if names not in boots:
        boots[names] = m.boot(append="selftest=" + ",".join(names),
                              marker=r"^selftest: (done|FAILED)$", **kw)
    r = boots[names]
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, lines)
    return r


def uprog_boot(m, name, lines=(), **kw):
    """selftest_boot with the user program NAME run as the user-program
    self-test."""
    return selftest_boot(m, "selftest=uprog", lines,
                         modules=[user_program(m, name) + " type=exec_image"], **kw)


def uprog_checks(result, name):
    """The check lines of the program NAME in the run ("NAME: ... ok" or
    "NAME: ... FAILED"), and those of them that failed."""
    checks = [l for l in result.output.splitlines()
              if l.startswith(name + ": ") and l.endswith((" ok", " FAILED"))]
    return checks, [l for l in checks if l.endswith(" FAILED")]


def init_boot(m, name, modules, append="", **kw):
    """Boots with the user program /sbin/NAME as init, till it says it is
    done, and checks that none of its checks failed."""
    r = m.boot(append=("init_path=/sbin/%s %s" % (name, append)).strip(), modules=modules,
               marker=r"^%s: done, \d+ failed$" % name, **kw)
    failed = [l for l in r.output.splitlines() if l.startswith(name + ": FAILED")]
    check(not failed, r, "failed checks: %s" % failed)
    return r


def lines_in_order(result, expected, after_logs=False):
    """Checks that every expected line appears, in this order; with
    after_logs a kernel message without a line end of its own may stand in
    front of one."""
    lines = result.output.splitlines()
    at = 0
    for want in expected:
        for i in range(at, len(lines)):
            if lines[i] == want or (after_logs and lines[i].endswith(want)):
                at = i + 1
                break
        else:
            raise Failure("missing, or out of order: %r\n%s" % (want, result.report()))


def main(tests):
    ap = argparse.ArgumentParser()
    ap.add_argument("--kernel", required=True)
    ap.add_argument("--loader", required=True)
    ap.add_argument("--qemu", required=True)
    ap.add_argument("-k", help="run only tests whose name contains this")
    qemu_run.add_accel_argument(ap)
    args = ap.parse_args()
    # Every log names the accelerator its boots ran on.
    print("accelerator: %s (%s)" % qemu_run.choose_accel(args.qemu))
    sys.stdout.flush()
    machine = Machine(args)
    failed = 0
    try:
        for test in tests:
            if args.k and args.k not in test.__name__:
                continue
            try:
                test(machine)
                print("PASS %s" % test.__name__)
            except Failure as e:
                failed += 1
                print("FAIL %s\n%s" % (test.__name__, e))
            except Exception:
                failed += 1
                print("FAIL %s\n%s" % (test.__name__, traceback.format_exc()))
    finally:
        # Disk images and RAM files of a run are hundreds of megabytes:
        # SYSTEST_KEEP=1 keeps them for a look after a failure.
        if os.environ.get("SYSTEST_KEEP") == "1":
            print("kept %s" % machine.tmp)
        else:
            shutil.rmtree(machine.tmp, ignore_errors=True)
    sys.exit(1 if failed else 0)
