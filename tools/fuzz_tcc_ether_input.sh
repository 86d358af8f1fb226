#!/bin/sh
# Runs the fuzz target of the frames a translational cross-connect unit
# receives (tests/fuzz/tcc_ether_input_fuzz.cc) with libFuzzer under ASan
# and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_tcc_ether_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" tcc_ether_input 'sys/netccc/*.cc' "$@"
