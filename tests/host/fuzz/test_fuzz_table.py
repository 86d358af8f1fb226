#!/usr/bin/env python3
"""tools/fuzz.py's table: the tree's rows name entries, seeds and sources
that are there, and --fold turns scripts of the old one-line form into
rows (in a copy of the runner over a table of its own).

usage: test_fuzz_table.py FUZZ_PY
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = None


def load(path):
    # No byte-code cache beside the tools in the source tree.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(path))
    import fuzz
    return fuzz


class TreeTable(unittest.TestCase):
    def test_every_row_names_files_that_are_there(self):
        fuzz = load(TOOL)
        rows = fuzz.read_table()
        self.assertGreater(len(rows), 100)
        for row in rows.values():
            self.assertTrue(os.path.isfile(os.path.join(fuzz.TOP, row.entry)), row.name)
            self.assertTrue(os.path.isdir(os.path.join(fuzz.TOP, row.seeds)), row.name)
            files = set()
            for p in row.sources:
                hits = glob.glob(p, root_dir=fuzz.TOP)
                self.assertTrue(hits, "%s: %s" % (row.name, p))
                files.update(hits)
            for u in row.settings.get("untraced", []):
                self.assertIn(u, files, row.name)


HEAD = "# a table\n@two = b.cc c.cc\n\nfirst | tests/fuzz/first_fuzz.cc | @two | tests/fuzz/corpus/first |\n"


class Fold(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        os.makedirs(os.path.join(self.top, "tools"))
        shutil.copy(TOOL, os.path.join(self.top, "tools", "fuzz.py"))
        self.table = os.path.join(self.top, "tools", "fuzz_targets.txt")
        with open(self.table, "w") as f:
            f.write(HEAD)

    def tearDown(self):
        shutil.rmtree(self.top)

    def script(self, name, text):
        path = os.path.join(self.top, "tools", "fuzz_%s.sh" % name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n# Runs the fuzz target of %s.\n%s" % (name, text))
        return path

    def fold(self, *paths):
        return subprocess.run([sys.executable, os.path.join(self.top, "tools", "fuzz.py"), "--fold"]
                              + list(paths), capture_output=True, text=True)

    def rows(self):
        with open(self.table) as f:
            return f.read()[len(HEAD):].splitlines()

    def test_one_line_scripts_become_rows(self):
        plain = self.script("plain", 'exec "$(dirname "$0")/fuzz_kern.sh" plain '
                            "'sys/a/*.cc sys/b.cc' \"$@\"\n")
        untraced = self.script("slow", "vfs='sys/v.cc sys/w.cc'\nsecs=${1:-600}\n"
                               "[ $# -gt 0 ] && shift\n"
                               'FUZZ_UNTRACED="sys/x.cc $vfs" exec "$(dirname "$0")/fuzz_kern.sh" '
                               'slow "sys/x.cc $vfs" "$secs" -max_len=65536 "$@"\n')
        r = self.fold(plain, untraced)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.rows(), [
            "plain | tests/fuzz/plain_fuzz.cc | sys/a/*.cc sys/b.cc | tests/fuzz/corpus/plain |",
            "slow | tests/fuzz/slow_fuzz.cc | sys/x.cc sys/v.cc sys/w.cc | tests/fuzz/corpus/slow"
            " | untraced=sys/x.cc,sys/v.cc,sys/w.cc max_len=65536",
        ])
        self.assertFalse(os.path.exists(plain))
        self.assertFalse(os.path.exists(untraced))

    def test_other_scripts_and_known_targets_are_left(self):
        other = self.script("other", 'exec "$(dirname "$0")/fuzz_tnp.sh" "$@"\n')
        again = self.script("first", 'exec "$(dirname "$0")/fuzz_kern.sh" first \'b.cc\' "$@"\n')
        r = self.fold(other, again)
        self.assertEqual(r.returncode, 1)
        self.assertIn("add its row by hand", r.stderr)
        self.assertIn("target first is in the table already", r.stderr)
        self.assertEqual(self.rows(), [])
        self.assertTrue(os.path.exists(other))
        self.assertTrue(os.path.exists(again))


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
