#!/bin/sh
# Runs the fuzz target of the address space a CardBus function's BARs get
# from the bridge (tests/fuzz/cardbus_res_fuzz.cc) with libFuzzer under
# ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_cardbus_res.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" cardbus_res 'sys/dev/cardbus/cardbus_res.cc sys/kern/bus/subr_rman.cc' "$@"
