#!/bin/sh
# Fuzzes a peer's receive-information decoders (tests/fuzz/peerrcv_fuzz.cc)
# with libFuzzer under ASan and UBSan; the envelope script builds it.
# usage: tools/fuzz_peerrcv.sh [seconds] [libFuzzer flags...]
FUZZ_TARGET=peerrcv exec "$(dirname "$0")/fuzz_idl.sh" "$@"
