#!/bin/sh
# Runs the fuzz target of the boards' CMOS settings behind their sysctl
# nodes (tests/fuzz/board_cmos_fuzz.cc) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_board_cmos.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" board_cmos 'sys/vlx/vlx_board_settings.cc sys/vlx/vlx_cmos.cc' "$@"
