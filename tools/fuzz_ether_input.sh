#!/bin/sh
# Runs the fuzz target of the Ethernet input (tests/fuzz/ether_input_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ether_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ether_input 'sys/net/ether/if_ethersubr.cc sys/net/ether/if_ether_vlan.cc sys/net/ether/if_ether_filter.cc' "$@"
