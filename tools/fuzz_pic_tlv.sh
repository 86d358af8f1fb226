#!/bin/sh
# Runs the fuzz target of the TLV walk over a card's information block
# (tests/fuzz/pic_tlv_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_pic_tlv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pic_tlv 'sys/netpfe/pic/pic_vectors.cc' "$@"
