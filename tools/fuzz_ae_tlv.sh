#!/bin/sh
# Runs the fuzz target of the aggregated Ethernet bundles' configuration
# TLVs (tests/fuzz/ae_tlv_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ae_tlv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ae_tlv 'sys/netl2/*.cc sys/netpfe/if/if_pfe_tlv.cc sys/net/agg/if_agg_*.cc sys/net/agg/if_lacp_*.cc sys/net/ether/if_ether_filter.cc' "$@"
