#!/bin/sh
# Runs the fuzz target of the DSL line layer under ATM ports (the PIC's
# ADSL and SHDSL info replies, line alarms and configuration TLVs;
# tests/fuzz/atmpfe_dsl_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atmpfe_dsl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atmpfe_dsl 'sys/netwan/atmpfe/*.cc sys/netwan/if_tdm*.cc' "$@"
