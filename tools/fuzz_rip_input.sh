#!/bin/sh
# Runs the fuzz target of raw IPv4 input (tests/fuzz/rip_input_fuzz.cc) with libFuzzer
# under ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_rip_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" rip_input 'sys/netinet/raw/raw_ip*.cc' "$@"
