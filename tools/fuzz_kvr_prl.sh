#!/bin/sh
# Runs the fuzz target of the packet layer's receive side
# (tests/fuzz/kvr_prl_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_kvr_prl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" kvr_prl 'sys/netkvr/kvr_prl.cc sys/netkvr/kvr_prl_msg.cc sys/netkvr/kvr_iha.cc sys/netkvr/kvr_handle.cc' "$@"
