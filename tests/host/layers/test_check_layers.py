#!/usr/bin/env python3
"""tools/check_layers.py over a tiny tree: include climbs (direct, through
a header, into a subfolder, side by side), call climbs read from a fake nm,
allowed and stale exceptions, a folder of no layer, the figures, and the
README's Layout against the tree's folders.

usage: test_check_layers.py CHECK_LAYERS_PY
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOOL = None

# Sources of the tree: path -> quoted includes.
SOURCES = {
    "sys/sys/types.h": [],
    "sys/sys/wrap.h": ["net/route.h"],              # a core header that climbs
    "sys/kern/direct.cc": ["net/route.h"],          # climbs directly
    "sys/kern/through.cc": ["sys/wrap.h"],          # climbs through sys/wrap.h
    "sys/kern/fine.cc": ["sys/types.h"],
    "sys/net/route.h": ["sys/types.h"],
    "sys/net/if.cc": ["net/route.h"],
    "sys/netinet/tcp/tcp_in.cc": ["netrtsock/rts.h"],   # a subfolder's file
    "sys/dev/em/em.cc": ["net/route.h"],            # the ports stand above the core
    "sys/dev/md/md.cc": ["net/route.h"],            # other devices do not
    "sys/netrtsock/rts.h": ["net/route.h"],
    "sys/netrtsock/rts.cc": ["netpfe/pfe.h"],       # side by side
    "sys/netpfe/pfe.h": ["sys/types.h"],
    "sys/netpfe/pfe.cc": ["netrtsock/rts.h", "net/route.h"],
    "sys/newthing/new.cc": [],                      # a folder of no layer
}

# Objects of the host library: source -> nm lines "SYMBOL TYPE".
OBJECTS = {
    "sys/kern/fine.cc": ["_ZN6kernel8M_DEVBUFE D", "_ZN6kernel3rawEv T"],
    "sys/net/if.cc": ["_ZN6kernel3rawEv U",                  # calls down
                      "_ZN6kernel17rts_current_op_okEv U",   # only rtsock has it
                      "_ZN6kernel9rts_stateE U",             # data counts the same
                      "_ZN6kernel8M_DEVBUFE U",              # the core's
                      "_ZN6kernel6sharedEi U"],              # the core's too
    "sys/netrtsock/rts.cc": ["_ZN6kernel17rts_current_op_okEv T",
                             "_ZN6kernel9rts_stateE B",
                             "_ZN6kernel6sharedEi T",
                             "_ZN6kernel8pfe_sendEPKvj U"],  # side by side
    "sys/kern/shared.cc": ["_ZN6kernel6sharedEi W"],
    "sys/netpfe/pfe.cc": ["_ZN6kernel8pfe_sendEPKvj T",
                          "_ZN6kernel17rts_current_op_okEv U"],
    "gen/idl/codec_idl.cc": ["_ZN6kernel9rts_stateE U"],     # sys/idl's: core
}

CLIMBS = {
    "include climb: sys/kern/direct.cc -> sys/net/route.h",
    "include climb: sys/kern/through.cc -> sys/sys/wrap.h -> sys/net/route.h",
    "include climb: sys/sys/wrap.h -> sys/net/route.h",
    "include climb: sys/netinet/tcp/tcp_in.cc -> sys/netrtsock/rts.h",
    "include climb: sys/dev/md/md.cc -> sys/net/route.h",
    "include climb: sys/netrtsock/rts.cc -> sys/netpfe/pfe.h",
    "include climb: sys/netpfe/pfe.cc -> sys/netrtsock/rts.h",
    "call climb: sys/net/if.cc -> rts_current_op_ok (defined in sys/netrtsock)",
    "call climb: sys/net/if.cc -> rts_state (defined in sys/netrtsock)",
    "call climb: sys/netrtsock/rts.cc -> pfe_send (defined in sys/netpfe)",
    "call climb: sys/netpfe/pfe.cc -> rts_current_op_ok (defined in sys/netrtsock)",
    "call climb: gen/idl/codec_idl.cc -> rts_state (defined in sys/netrtsock)",
    "sys/newthing is in no layer",
}

FAKE_NM = """\
import sys
for obj in sys.argv[3:]:
    for line in open(obj):
        print("%s: %s" % (obj, line.strip()))
"""


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.src = os.path.join(self.top, "src")
        self.gen = os.path.join(self.src, "build", "gen")
        for path, includes in SOURCES.items():
            self.write(os.path.join(self.src, path),
                       "".join('#include "%s"\n' % i for i in includes))
        self.write(os.path.join(self.gen, "idl", "codec_idl.cc"), "")
        objdir = os.path.join(self.src, "build", "CMakeFiles", "kern_host.dir")
        self.objects = []
        for path, lines in OBJECTS.items():
            if not os.path.exists(os.path.join(self.src, path)) and not path.startswith("gen/"):
                self.write(os.path.join(self.src, path), "")
            obj = os.path.join(objdir, path + ".o")
            self.write(obj, "".join(l + "\n" for l in lines))
            self.objects.append(obj)
        bindir = os.path.join(self.top, "bin")
        self.nm = os.path.join(bindir, "nm")
        self.write(self.nm, "#!%s\n%s" % (sys.executable, FAKE_NM))
        os.chmod(self.nm, stat.S_IRWXU)
        # The demangler beside nm, as in binutils.
        os.symlink(shutil.which("c++filt"), os.path.join(bindir, "c++filt"))

    def tearDown(self):
        shutil.rmtree(self.top)

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def run_tool(self, exceptions="", *extra):
        listed = os.path.join(self.src, "tools", "layers.txt")
        self.write(listed, textwrap.dedent(exceptions))
        r = subprocess.run([sys.executable, TOOL, "--exceptions", listed, "--nm", self.nm]
                           + list(extra) + [self.src, self.gen, "--objects"] + self.objects,
                           capture_output=True, text=True)
        lines = {l[len("check_layers: "):] for l in r.stderr.splitlines()}
        return r.returncode, lines, r.stdout

    def test_reports_every_climb_and_nothing_else(self):
        rc, lines, _ = self.run_tool()
        self.assertEqual(rc, 1)
        self.assertEqual(lines, CLIMBS)

    def test_exceptions_allow_and_stale_ones_are_named(self):
        rc, lines, _ = self.run_tool("""\
            # allowed: an include, a call, a sibling reach
            sys/kern/direct.cc    sys/net/route.h    the test's include
            sys/net/if.cc         rts_state          the test's data
            sys/netrtsock/rts.cc  sys/netpfe/pfe.h   the test's sibling
            sys/net/if.cc         sys/netrtsock/rts.h  no longer included
            sys/net/if.cc         raw                called, but below
            """)
        self.assertEqual(rc, 1)
        self.assertEqual(lines, (CLIMBS - {
            "include climb: sys/kern/direct.cc -> sys/net/route.h",
            "call climb: sys/net/if.cc -> rts_state (defined in sys/netrtsock)",
            "include climb: sys/netrtsock/rts.cc -> sys/netpfe/pfe.h",
        }) | {
            "tools/layers.txt:5: matches nothing any more: sys/net/if.cc sys/netrtsock/rts.h",
            "tools/layers.txt:6: matches nothing any more: sys/net/if.cc raw",
        })

    def test_passes_when_every_climb_is_allowed(self):
        listed = ""
        for c in CLIMBS - {"sys/newthing is in no layer"}:
            chain = c.split(": ", 1)[1].split(" (defined in")[0].split(" -> ")
            listed += "%s %s allowed\n" % (chain[0], chain[-1])
        os.remove(os.path.join(self.src, "sys/newthing/new.cc"))
        rc, lines, _ = self.run_tool(listed)
        self.assertEqual(lines, set())
        self.assertEqual(rc, 0)

    def test_figures_count_both_kinds_for_each_pair(self):
        rc, _, out = self.run_tool("", "--figures")
        self.assertEqual(rc, 0)
        rows = {tuple(l.split()[:2]): tuple(int(n) for n in l.split()[2:])
                for l in out.splitlines()[1:-1]}
        self.assertEqual(rows[("core", "net")], (4, 0))
        self.assertEqual(rows[("core", "rtsock")], (0, 1))
        self.assertEqual(rows[("net", "rtsock")], (0, 2))
        self.assertEqual(rows[("families", "rtsock")], (1, 0))
        self.assertEqual(rows[("rtsock", "pfe")], (1, 1))
        self.assertEqual(rows[("pfe", "rtsock")], (1, 1))
        self.assertEqual(rows[("net", "families")], (0, 0))
        self.assertNotIn(("net", "core"), rows)
        self.assertEqual(out.splitlines()[-1].split(), ["all", "7", "5"])

    # The README's Layout of the tiny tree, every folder named.
    LAYOUT = textwrap.dedent("""\
        # Tiny

        ## Layout

            sys/sys/       headers
            sys/kern/      core
            sys/net/       the route core
            sys/netinet/   the family
              tcp/         TCP
            sys/dev/       drivers:
              em/          Ethernet
              md/          memory disks
            sys/netrtsock/ the socket
            sys/netpfe/    the peers
            sys/newthing/  new
            tools/         tools
              data/        seeds, a folder each:
                */         one set

        ## Next
        """)

    def layout_lines(self, layout):
        readme = os.path.join(self.src, "README.md")
        self.write(readme, layout)
        os.makedirs(os.path.join(self.src, "tools", "data", "one", "deeper"))
        os.makedirs(os.path.join(self.src, "tools", "data", "two"))
        _, lines, _ = self.run_tool("", "--layout", readme)
        return {l for l in lines if "Layout" in l}

    def test_layout_naming_every_folder_passes(self):
        self.assertEqual(self.layout_lines(self.LAYOUT), set())

    def test_layout_missing_a_folder_or_naming_a_gone_one_fails(self):
        layout = self.LAYOUT.replace("      md/          memory disks\n", "")
        layout = layout.replace("sys/newthing/  new", "sys/newthing/  new\n    sys/old/       gone")
        old = layout.splitlines().index("    sys/old/       gone") + 1
        self.assertEqual(self.layout_lines(layout), {
            "README.md: the Layout names no folder sys/dev/md/: add a line on what it holds",
            "README.md:%d: the Layout names sys/old/, which is no folder of the tree" % old,
        })

    def test_layout_lines_outside_the_section_do_not_count(self):
        layout = self.LAYOUT.replace("      em/          Ethernet\n", "")
        layout += "\n    sys/dev/em/    Ethernet\n"
        self.assertEqual(self.layout_lines(layout), {
            "README.md: the Layout names no folder sys/dev/em/: add a line on what it holds",
        })

    def test_the_build_checks_the_layout(self):
        # The build's own check: the real tree's README against the tree.
        top = os.path.dirname(os.path.dirname(os.path.abspath(TOOL)))
        r = subprocess.run([sys.executable, TOOL, "--layout", os.path.join(top, "README.md"), top],
                           capture_output=True, text=True)
        self.assertEqual([l for l in r.stderr.splitlines() if "Layout" in l], [])


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
