#!/bin/sh
# Runs the fuzz target of redundant-lsq family addresses
# (tests/fuzz/rlsq_family_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_rlsq_family.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" rlsq_family 'sys/netwan/ls/*.cc' "$@"
