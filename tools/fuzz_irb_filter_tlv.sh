#!/bin/sh
# Runs the fuzz target of an IRB unit's destination-filter record
# (tests/fuzz/irb_filter_tlv_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_irb_filter_tlv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" irb_filter_tlv 'sys/netvpls/if_irb_*.cc sys/net/ether/if_ether_filter.cc' "$@"
