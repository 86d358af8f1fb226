#!/bin/sh
# Runs the fuzz target of synchronous PPP and Cisco HDLC input
# (tests/fuzz/sppp_input_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_sppp_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" sppp_input 'sys/netwan/if_spppsubr.cc sys/netwan/if_sppp_lcp.cc sys/netwan/if_cisco.cc sys/netwan/if_uppp.cc sys/netwan/if_sppp_keepalive.cc sys/netwan/if_uppp_pc.cc sys/netwan/if_sppp_config.cc' "$@"
