#!/bin/sh
# Runs the fuzz target of packets PICs send up to devices of the extended
# link-services module (tests/fuzz/lsx_input_fuzz.cc) with libFuzzer
# under ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_lsx_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" lsx_input 'sys/netwan/ls/*.cc' "$@"
