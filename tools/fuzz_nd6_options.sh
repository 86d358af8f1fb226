#!/bin/sh
# Runs the fuzz target of the ND option walk (tests/fuzz/nd6_options_fuzz.cc) with
# libFuzzer under ASan and UBSan; the IPv6 layer's sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_nd6_options.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" nd6_options 'sys/netinet6/*.cc' "$@"
