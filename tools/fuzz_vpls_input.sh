#!/bin/sh
# Runs the fuzz target of the VPLS input (tests/fuzz/vpls_input_fuzz.cc):
# received frames queued and bridged, with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_vpls_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" vpls_input 'sys/netvpls/*.cc' "$@"
