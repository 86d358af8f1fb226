#!/bin/sh
# Runs the fuzz target of the board settings' PCI slot-map completion
# (tests/fuzz/board_settings_fuzz.cc: the walk of the PCI device list and
# the configuration reads behind it) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_board_settings.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" board_settings 'sys/vlx/vlx_slotmap.cc' "$@"
