#!/bin/sh
# Runs the fuzz target of the ILMI/F4 unit of ATM ports (its address
# record beside the port's virtual paths; tests/fuzz/atm_f4ilmi_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atm_f4ilmi.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atm_f4ilmi 'sys/netwan/atm/*.cc sys/netwan/atmpfe/*.cc' "$@"
