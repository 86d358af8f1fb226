#!/bin/sh
# Runs the fuzz target of the ICMP errors of labelled packets and their
# label-stack extension (tests/fuzz/tag_icmp_fuzz.cc) with libFuzzer under
# ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_tag_icmp.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" tag_icmp 'sys/nettag/tag_icmp.cc sys/nettag/tag_input.cc' "$@"
