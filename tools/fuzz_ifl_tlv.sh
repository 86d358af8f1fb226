#!/bin/sh
# Runs the fuzz target of the Ethernet units' configuration TLVs
# (tests/fuzz/ifl_tlv_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ifl_tlv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ifl_tlv 'sys/netpfe/if/if_pfe_tlv.cc sys/net/ether/if_llc2.cc sys/net/ether/if_ether_ifl.cc sys/netl2/if_pfe_ge.cc' "$@"
