#!/bin/sh
# Runs the fuzz target of UDP input (tests/fuzz/udp_fuzz.cc) with libFuzzer
# under ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_udp.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" udp 'sys/netinet/udp/udp_*.cc sys/netinet/ip/ip_savecontrol.cc' "$@"
