#!/bin/sh
# Runs the fuzz target of IPv6 reassembly (tests/fuzz/frag6_fuzz.cc) with
# libFuzzer under ASan and UBSan; the IPv6 layer's sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_frag6.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" frag6 'sys/netinet6/*.cc sys/netinet/frag_bounds.cc' "$@"
