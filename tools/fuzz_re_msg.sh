#!/bin/sh
# Fuzzes the routing engines' control messages as the master receives them
# (tests/fuzz/re_msg_fuzz.cc) with libFuzzer under ASan and UBSan, over the
# same instrumented sources as the board's messages.
# usage: tools/fuzz_re_msg.sh [seconds] [libFuzzer flags...]
FUZZ_TARGET=re_msg exec "$(dirname "$0")/fuzz_tnp.sh" "$@"
