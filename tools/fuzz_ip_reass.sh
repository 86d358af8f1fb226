#!/bin/sh
# Runs the fuzz target of the IPv4 reassembly queue (tests/fuzz/ip_reass_fuzz.cc) with
# libFuzzer under ASan and UBSan; the sources below are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ip_reass.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ip_reass 'sys/netinet/ip/ip_reass.cc sys/netinet/frag_bounds.cc' "$@"
