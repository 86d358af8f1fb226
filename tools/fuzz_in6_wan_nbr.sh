#!/bin/sh
# Runs the fuzz target of static IPv6 neighbours' link addresses on ATM
# and frame relay (tests/fuzz/in6_wan_nbr_fuzz.cc) with libFuzzer under
# ASan and UBSan; the IPv6 WAN bindings are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_in6_wan_nbr.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" in6_wan_nbr 'sys/netinet6/media/*.cc' "$@"
