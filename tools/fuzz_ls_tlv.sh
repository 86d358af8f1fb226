#!/bin/sh
# Runs the fuzz target of link-services devices' option TLVs
# (tests/fuzz/ls_tlv_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ls_tlv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ls_tlv 'sys/netwan/ls/*.cc sys/netwan/fr/mfr_bundle.cc' "$@"
