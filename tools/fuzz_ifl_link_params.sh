#!/bin/sh
# Runs the fuzz target of the unit request's MTU-and-encapsulation record
# (tests/fuzz/ifl_link_params_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ifl_link_params.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ifl_link_params 'sys/net/tunnel/if_tunnel_msg.cc' "$@"
