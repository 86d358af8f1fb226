#!/bin/sh
# Runs the fuzz target of the data layer's message trace
# (tests/fuzz/kvr_print_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_kvr_print.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" kvr_print 'sys/netkvr/kvr_sdrl_print.cc sys/netkvr/kvr_sdrl_msg.cc sys/netkvr/kvr_log.cc' "$@"
