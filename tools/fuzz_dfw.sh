#!/bin/sh
# Runs the fuzz target of the firewall's program validator and matcher
# (tests/fuzz/dfw_fuzz.cc) with libFuzzer under ASan and UBSan; the sources
# below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_dfw.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" dfw 'sys/net/dfw/*.cc sys/netinet/in_dfw*.cc sys/netinet6/in6_dfw*.cc' "$@"
