#!/bin/sh
# Runs the fuzz target of the VPLS socket control messages
# (tests/fuzz/vpls_control_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_vpls_control.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" vpls_control 'sys/netvpls/*.cc' "$@"
