#!/bin/sh
# Runs the fuzz target of the circuit cross-connect units' inputs
# (tests/fuzz/ccc_input_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ccc_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ccc_input 'sys/netccc/*.cc' "$@"
