#!/bin/sh
# Runs the fuzz target of the IPv4 option processor and option records (tests/fuzz/ip_options_fuzz.cc) with libFuzzer
# under ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_ip_options.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ip_options 'sys/netinet/ip/ip_options*.cc' "$@"
