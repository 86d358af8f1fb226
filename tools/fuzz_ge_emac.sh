#!/bin/sh
# Runs the fuzz target of the Ethernet units' source-MAC filter lists
# (tests/fuzz/ge_emac_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ge_emac.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ge_emac 'sys/netl2/*.cc sys/netpfe/if/if_pfe_tlv.cc sys/ifjournal/rtsock_ifstate_subs.cc' "$@"
