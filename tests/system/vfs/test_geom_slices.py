#!/usr/bin/env python3
"""The partition classes in the booted kernel: the preloaded memory disk
carries a boot record with an extended partition written by Debian's
sfdisk and a disklabel written by fdisk's disklabel editor inside a slice
of type 165. Every partition the tools list becomes a provider of md0
(md0s1, md0s2, md0s3, md0s5, md0s6, md0s3a ...) of the tools' size, and
the graph's XML view parses with xmllint and names the same providers."""
import os
import re
import shutil
import subprocess
import sys
from systest import main, check, Failure
import qemu_run

LAYOUT = """label: dos
unit: sectors

start=2048, size=2048, type=83
start=4096, size=8192, type=5
start=12288, size=4096, type=a5
start=5120, size=1024, type=83
start=8192, size=2048, type=82
"""
# fdisk's disklabel editor on slice 3: 'a' of 1 MiB at the slice's start,
# 'b' of 512 KiB further in; 'c' covers the slice; its whole-disk 'd' is
# deleted.
FDISK = "b\n3\ny\nn\na\n\n+1M\nn\nb\n14400\n+512K\nd\nd\nw\n"


def make_image(m):
    path = os.path.join(m.tmp, "md0.img")
    with open(path, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["sfdisk", "-q", path], input=LAYOUT.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["fdisk", path], input=FDISK.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def sfdisk_sizes(path):
    """sfdisk's own listing: partition number to size in bytes."""
    out = subprocess.run(["sfdisk", "-d", path], capture_output=True, text=True,
                         check=True).stdout
    sizes = {}
    for line in out.splitlines():
        mt = re.match(re.escape(path) + r"(\d+) : start=\s*(\d+), size=\s*(\d+)", line)
        if mt:
            sizes[int(mt.group(1))] = int(mt.group(3)) * 512
    return sizes


def label_sizes(path):
    """fdisk's listing of the disklabel in slice 3: letter to size in bytes."""
    out = subprocess.run(["fdisk", path], input=b"b\n3\np\nq\n", capture_output=True,
                         check=False).stdout.decode(errors="replace")
    sizes = {}
    for line in out.splitlines():
        mt = re.match(r"\s*([a-p])\s+(\d+)\s+(\d+)\s+(\d+)", line)
        if mt:
            sizes[mt.group(1)] = (int(mt.group(3)) - int(mt.group(2)) + 1) * 512
    return sizes


def test_sfdisk_slices_and_confxml(m):
    if shutil.which("sfdisk") is None or shutil.which("xmllint") is None:
        raise Failure("sfdisk and xmllint are needed (tools/setup.sh)")
    image = make_image(m)
    want = {"md0": 8 << 20}
    for n, size in sfdisk_sizes(image).items():
        want["md0s%d" % n] = size
    for letter, size in label_sizes(image).items():
        want["md0s3" + letter] = size
    assert set(want) >= {"md0s1", "md0s2", "md0s3", "md0s5", "md0s6", "md0s3a",
                         "md0s3b", "md0s3c"}, want

    r = m.boot(append="selftest=geomslices", modules=[image],
               marker=r"^selftest: (done|FAILED)$", timeout=120)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    got = {}
    classes = {}
    for mt in re.finditer(r"^selftest: geomslices (\S+) (\S+) (\d+)$", r.output, re.M):
        classes[mt.group(2)] = mt.group(1)
        got[mt.group(2)] = int(mt.group(3))
    check(got == want, r, "providers of md0: %r, the tools say %r" % (got, want))
    for name, cls in classes.items():
        expect = ("MD" if name == "md0" else
                  "MBREXT" if re.match(r"md0s[5-9]$", name) else
                  "WLT" if re.match(r"md0s3[a-p]$", name) else "MBR")
        check(cls == expect, r, "%s comes from class %s, not %s" % (name, cls, expect))

    lines = r.output.splitlines()
    try:
        start = lines.index("selftest: confxml begin") + 1
        end = lines.index("selftest: confxml end")
    except ValueError:
        raise Failure("no XML view on the console\n" + r.report())
    xml = os.path.join(m.tmp, "confxml.xml")
    with open(xml, "w") as f:
        f.write("\n".join(lines[start:end]) + "\n")
    lint = subprocess.run(["xmllint", "--noout", xml], capture_output=True, text=True)
    check(lint.returncode == 0, r, "xmllint refuses the XML view: %s" % lint.stderr)
    names = subprocess.run(["xmllint", "--xpath", "//provider/name/text()", xml],
                           capture_output=True, text=True).stdout.split()
    sizes = subprocess.run(
        ["xmllint", "--xpath", "//provider/mediasize/text()", xml],
        capture_output=True, text=True).stdout.split()
    check(len(names) == len(sizes), r, "every provider has one size in the XML view")
    in_xml = {n: int(s) for n, s in zip(names, sizes) if n.startswith("md0")}
    check(in_xml == want, r, "XML view's providers %r, the tools say %r" % (in_xml, want))
    classes_xml = subprocess.run(["xmllint", "--xpath", "//class/name/text()", xml],
                                 capture_output=True, text=True).stdout.split()
    for c in ("MD", "MBR", "MBREXT", "WLT", "DEV"):
        check(c in classes_xml, r, "class %s in the XML view (%r)" % (c, classes_xml))


if __name__ == "__main__":
    main([test_sfdisk_slices_and_confxml])
