#!/bin/sh
# Runs the fuzz target of the protocol-state layer's receive side
# (tests/fuzz/kvr_psrm_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_kvr_psrm.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" kvr_psrm 'sys/netkvr/kvr_psrm.cc sys/netkvr/kvr_psrm_msg.cc sys/netkvr/kvr_iha.cc sys/netkvr/kvr_handle.cc' "$@"
