#!/bin/sh
# Runs the fuzz target of ARP input (tests/fuzz/arp_fuzz.cc) with
# libFuzzer under ASan and UBSan; the sources below are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_arp.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" arp 'sys/netinet/arp/arp_input.cc sys/netinet/arp/arp_cache.cc sys/netinet/arp/arp_nh.cc' "$@"
