#!/bin/sh
# Runs the fuzz target of a circuit request's info area
# (tests/fuzz/atm_vcreq_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atm_vcreq.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atm_vcreq 'sys/net/if_vc.cc sys/net/if_gen.cc sys/netwan/atm/*.cc' "$@"
