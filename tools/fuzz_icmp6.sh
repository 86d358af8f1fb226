#!/bin/sh
# Runs the fuzz target of ICMPv6 input with neighbour discovery behind it
# (tests/fuzz/icmp6_fuzz.cc) with libFuzzer under ASan and UBSan; the IPv6
# layer's sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_icmp6.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" icmp6 'sys/netinet6/*.cc' "$@"
