#!/bin/sh
# Runs the fuzz target of TTP input from the forwarding engines (tests/fuzz/pfe_ttp_fuzz.cc) with libFuzzer
# under ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_pfe_ttp.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pfe_ttp 'sys/netpfe/*/*.cc sys/nettnp/*.cc' "$@"
