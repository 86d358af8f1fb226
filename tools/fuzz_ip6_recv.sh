#!/bin/sh
# Runs the fuzz target tests/fuzz/ip6_recv_fuzz.cc with libFuzzer under ASan
# and UBSan; the IPv6 layer's sources are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_ip6_recv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ip6_recv 'sys/netinet6/*.cc' "$@"
