#!/bin/sh
# Runs the fuzz target of ATM unit requests (tests/fuzz/atm_ifl_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atm_ifl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atm_ifl 'sys/netwan/atm/*.cc' "$@"
