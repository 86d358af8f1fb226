#!/bin/sh
# Runs the fuzz target of packets link-services PICs send up
# (tests/fuzz/ls_input_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ls_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ls_input 'sys/netwan/ls/*.cc' "$@"
