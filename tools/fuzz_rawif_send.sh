#!/bin/sh
# Runs the fuzz target of the raw interface socket's send path
# (tests/fuzz/rawif_send_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_rawif_send.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" rawif_send 'sys/net/raw_if.cc sys/net/raw_if_usrreq.cc sys/netwan/if_uppp_cp.cc sys/netwan/if_pppoe_sess.cc sys/netwan/if_pppoe_disc.cc sys/net/agg/if_802_3ad_input.cc sys/net/ether/if_ether_oam.cc sys/net/if_vrrp_output.cc' "$@"
