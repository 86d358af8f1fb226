#!/bin/sh
# Runs the fuzz target of ATM static VC map requests
# (tests/fuzz/atm_vcmap_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atm_vcmap.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atm_vcmap 'sys/netinet/media/in_atm_vcmap.cc sys/netinet/media/in_atm_nh.cc' "$@"
