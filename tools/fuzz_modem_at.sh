#!/bin/sh
# Runs the fuzz target of the modem's result-line matcher
# (tests/fuzz/modem_at_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_modem_at.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" modem_at 'sys/netwan/modem/*.cc' "$@"
