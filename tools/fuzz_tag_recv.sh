#!/bin/sh
# Runs the fuzz target of MPLS input (tests/fuzz/tag_recv_fuzz.cc) with
# libFuzzer under ASan and UBSan; the sources below are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_tag_recv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" tag_recv 'sys/nettag/*.cc' "$@"
