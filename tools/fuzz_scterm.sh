#!/bin/sh
# Runs the fuzz target of the video console's terminal emulator
# (tests/fuzz/scterm_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_scterm.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" scterm 'sys/dev/syscons/scterm_sc.cc sys/dev/syscons/sc_vtb.cc' "$@"
