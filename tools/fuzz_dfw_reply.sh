#!/bin/sh
# Fuzzes the engines' answers to firewall questions (IPC type 11 reply
# blocks, tests/fuzz/dfw_reply_fuzz.cc) with libFuzzer under ASan and
# UBSan, over the same instrumented sources as the board's messages.
# usage: tools/fuzz_dfw_reply.sh [seconds] [libFuzzer flags...]
FUZZ_TARGET=dfw_reply exec "$(dirname "$0")/fuzz_tnp.sh" "$@"
