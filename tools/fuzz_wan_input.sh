#!/bin/sh
# Runs the fuzz target of the WAN media's frame input
# (tests/fuzz/wan_input_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_wan_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" wan_input 'sys/netwan/if_wan_input.cc sys/netwan/if_wan_link.cc sys/netwan/if_spppsubr.cc sys/netwan/if_cisco.cc sys/netwan/if_sppp_lcp.cc sys/netwan/if_uppp.cc' "$@"
