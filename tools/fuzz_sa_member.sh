#!/bin/sh
# Runs the fuzz target of the SONET aggregate member family's record
# (tests/fuzz/sa_member_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_sa_member.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" sa_member 'sys/netl2/if_agg_*.cc sys/net/if_fam.cc sys/netpfe/rt/rt_pfe_agg*.cc' "$@"
