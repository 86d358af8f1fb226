#!/bin/sh
# Runs the fuzz target of the IPv4 receive path (tests/fuzz/ip_recv_fuzz.cc) with
# libFuzzer under ASan and UBSan; the sources below are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ip_recv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ip_recv 'sys/netinet/ip/ip_recv_input.cc sys/netinet/ip/ip_queues.cc sys/netinet/in_dfw.cc' "$@"
