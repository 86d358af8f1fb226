#!/bin/sh
# Runs the fuzz target of the WAN media layer's link addresses, DLCI maps
# and link headers (tests/fuzz/wan_link_fuzz.cc) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_wan_link.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" wan_link 'sys/netwan/if_wan_link.cc sys/netwan/if_pppoe_sess.cc sys/netinet/media/in_frame_ifa.cc sys/netinet/media/in_frame.cc' "$@"
