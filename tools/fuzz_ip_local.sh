#!/bin/sh
# Runs the fuzz target of IPv4 local delivery (tests/fuzz/ip_local_fuzz.cc) with
# libFuzzer under ASan and UBSan; the sources below are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ip_local.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ip_local 'sys/netinet/ip/ip_local.cc sys/netinet/ip/ip_queues.cc sys/netinet/ip/ip_reass.cc' "$@"
