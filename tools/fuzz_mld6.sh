#!/bin/sh
# Runs the fuzz target of MLD input (tests/fuzz/mld6_fuzz.cc) with
# libFuzzer under ASan and UBSan; the IPv6 layer's sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_mld6.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" mld6 'sys/netinet6/*.cc' "$@"
