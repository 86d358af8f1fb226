#!/bin/sh
# Runs the fuzz target of the ATM input: frames and cells of every unit encapsulation
# (tests/fuzz/atm_input_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atm_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atm_input 'sys/netwan/atm/*.cc sys/netwan/ls/ls_member_input.cc sys/netwan/ls/ls_input.cc' "$@"
