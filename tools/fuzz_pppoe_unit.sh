#!/bin/sh
# Runs the fuzz target of the PPPoE session TLVs of pp units
# (tests/fuzz/pppoe_unit_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_pppoe_unit.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pppoe_unit 'sys/netpfe/if/if_pfe_pppoe_sess.cc sys/netpfe/if/if_pfe_pppoe_out.cc sys/netpfe/if/if_pfe_tlv.cc sys/netinet/media/in_pppoe_hdr.cc' "$@"
