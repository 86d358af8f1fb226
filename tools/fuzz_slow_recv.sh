#!/bin/sh
# Runs the fuzz target of the slow-protocol receive path and the LACPDU
# decoder (tests/fuzz/slow_recv_fuzz.cc) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_slow_recv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" slow_recv 'sys/net/agg/if_802_3ad_input.cc sys/net/agg/if_lacp_rcv.cc sys/net/agg/if_lacp_mux.cc sys/net/agg/if_agg_ae.cc sys/net/ether/if_ether_oam.cc' "$@"
