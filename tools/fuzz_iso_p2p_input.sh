#!/bin/sh
# Runs the fuzz target tests/fuzz/iso_p2p_input_fuzz.cc with libFuzzer under
# ASan and UBSan; the ISO family's sources and the PPP and Cisco HDLC input
# are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_iso_p2p_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" iso_p2p_input 'sys/netiso/*.cc sys/netinet/frag_bounds.cc sys/netwan/if_cisco.cc sys/netwan/if_spppsubr.cc' "$@"
