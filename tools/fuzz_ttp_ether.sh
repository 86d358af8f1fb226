#!/bin/sh
# Runs the fuzz target of TTP frames punted to a unit of an Ethernet port
# (tests/fuzz/ttp_ether_fuzz.cc: TTP input, then the port's Ethernet input
# framing by the unit or by the VPLS header length) with libFuzzer under
# ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_ttp_ether.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ttp_ether 'sys/netpfe/peer/if_pfe_ttp_input.cc sys/net/ether/if_ethersubr.cc sys/net/ether/if_ether_vlan.cc sys/net/ether/if_ether_hdr.cc sys/net/ether/if_ether_ifl.cc' "$@"
