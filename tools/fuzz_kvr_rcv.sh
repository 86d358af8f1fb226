#!/bin/sh
# Runs the fuzz target of what session replication receives from the other
# routing engine (tests/fuzz/kvr_rcv_fuzz.cc) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_kvr_rcv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" kvr_rcv 'sys/netkvr/kvr_kkcm_io.cc sys/netkvr/kvr_kkcm_msg.cc sys/netkvr/kvr_iha.cc sys/netkvr/kvr_handle.cc' "$@"
