#!/bin/sh
# Runs the fuzz target of frames arriving on MFR member devices
# (tests/fuzz/mfr_link_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_mfr_link.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" mfr_link 'sys/netwan/fr/*.cc sys/netwan/if_wan_dev.cc' "$@"
