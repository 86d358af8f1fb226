#!/bin/sh
# Runs the fuzz target of the MFR link integrity protocol's receive side
# (tests/fuzz/mfr_lip_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_mfr_lip.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" mfr_lip 'sys/netwan/fr/mfr_lip.cc sys/netwan/fr/mfr_bundle.cc' "$@"
