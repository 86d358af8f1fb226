#!/bin/sh
# Runs the fuzz target of inverse ATMARP requests
# (tests/fuzz/atm_inarp_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atm_inarp.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atm_inarp 'sys/netwan/atm/*.cc' "$@"
