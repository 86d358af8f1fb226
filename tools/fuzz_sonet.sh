#!/bin/sh
# Runs the fuzz target of the SONET layer's configuration TLVs and alarm
# messages (tests/fuzz/sonet_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_sonet.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" sonet 'sys/netwan/*.cc sys/netl2/*.cc sys/netpfe/if/if_pfe_tlv.cc' "$@"
