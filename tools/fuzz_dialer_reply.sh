#!/bin/sh
# Runs the fuzz target of the engines' "Dialer get info" replies
# (tests/fuzz/dialer_reply_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_dialer_reply.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" dialer_reply 'sys/netwan/dialer/dialer_msg.cc sys/netwan/dialer/dialer_unit.cc sys/netwan/dialer/dialer_dev.cc' "$@"
