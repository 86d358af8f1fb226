#!/bin/sh
# Fuzzes the 8255x receive path (tests/fuzz/fxp_rx_fuzz.cc) with libFuzzer
# under ASan and UBSan; the driver's sources are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_fxp_rx.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" fxp_rx 'sys/dev/fxp/*.cc' "$@"
