#!/bin/sh
# Runs the fuzz target of the data layer's receive side on either engine
# (tests/fuzz/kvr_sdrl_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_kvr_sdrl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" kvr_sdrl 'sys/netkvr/kvr_sdrl_pri.cc sys/netkvr/kvr_sdrl_sec.cc sys/netkvr/kvr_sdrl_msg.cc sys/netkvr/kvr_iha.cc sys/netkvr/kvr_handle.cc' "$@"
