#!/bin/sh
# Runs the fuzz target of the modem's asynchronous PPP deframer
# (tests/fuzz/modem_deframe_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_modem_deframe.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" modem_deframe 'sys/netwan/modem/modem_async.cc' "$@"
