#!/bin/sh
# Runs the fuzz target of the encoded PIC request (tests/fuzz/pic_request_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below (the routing
# socket's send path and decoder, the PIC family, the PIC table and its
# vectors) are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_pic_request.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pic_request \
	'sys/netrtsock/rtsock_common.cc sys/netrtsock/rtsock_idl.cc sys/netrtsock/rtsock_pic.cc sys/netpfe/pic/*.cc sys/netpfe/if/pic_pfe_qpic.cc sys/net/pic.cc' "$@"
