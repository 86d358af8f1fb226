#!/bin/sh
# Runs the fuzz target of the IPv6 transports' input (tests/fuzz/
# inet6_sock_fuzz.cc: UDP over IPv6 and raw IPv6 sockets) with libFuzzer
# under ASan and UBSan; the IPv6 layer's sources are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_inet6_sock.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" inet6_sock 'sys/netinet6/*.cc' "$@"
