#!/bin/sh
# Runs the fuzz target of the logical-tunnel device's frame input
# (tests/fuzz/lt_input_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_lt_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" lt_input 'sys/netpfe/if/if_lt_unit.cc sys/netwan/fr/fr_input.cc sys/netwan/fr/fr_arp.cc sys/net/ether/if_ethersubr.cc' "$@"
