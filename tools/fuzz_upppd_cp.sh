#!/bin/sh
# Runs the fuzz target of the PPP daemon's negotiation automaton
# (tests/fuzz/upppd_cp_fuzz.cc) with libFuzzer under ASan and UBSan; the
# user program's source below is built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_upppd_cp.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" upppd_cp 'user/bin/upppd_cp.c' "$@"
