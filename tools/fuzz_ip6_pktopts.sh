#!/bin/sh
# Runs the fuzz target of the packet options of IPv6 sends
# (tests/fuzz/ip6_pktopts_fuzz.cc) with libFuzzer under ASan and UBSan; the
# IPv6 layer's sources are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ip6_pktopts.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ip6_pktopts 'sys/netinet6/*.cc' "$@"
