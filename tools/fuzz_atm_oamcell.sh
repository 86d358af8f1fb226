#!/bin/sh
# Runs the fuzz target of OAM cells: the decoder and the OAM state they drive
# (tests/fuzz/atm_oamcell_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atm_oamcell.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atm_oamcell 'sys/netwan/atm/*.cc' "$@"
