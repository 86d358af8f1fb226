#!/bin/sh
# Runs the fuzz target of the Ethernet ports' option TLVs
# (tests/fuzz/ge_tlv_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ge_tlv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ge_tlv 'sys/netl2/*.cc sys/netpfe/if/if_pfe_tlv.cc sys/net/ether/if_ether_filter.cc sys/net/ether/if_ether_point.cc' "$@"
