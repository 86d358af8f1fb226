#!/bin/sh
# Runs the fuzz target of the LMI receive side (tests/fuzz/lmi_decode_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_lmi_decode.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" lmi_decode 'sys/netwan/fr/fr_lmi.cc sys/netwan/fr/fr_dlci_tree.cc' "$@"
