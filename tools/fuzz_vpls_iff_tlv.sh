#!/bin/sh
# Runs the fuzz target of the VPLS family TLVs and family point changes
# (tests/fuzz/vpls_iff_tlv_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_vpls_iff_tlv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" vpls_iff_tlv 'sys/netvpls/*.cc sys/netpfe/if/if_pfe_point.cc' "$@"
