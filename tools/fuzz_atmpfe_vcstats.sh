#!/bin/sh
# Runs the fuzz target of the per-VC statistics replies of "at-" units
# (tests/fuzz/atmpfe_vcstats_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atmpfe_vcstats.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atmpfe_vcstats 'sys/netwan/atmpfe/*.cc sys/netwan/atm/*.cc sys/netwan/if_tdm_reply.cc sys/netpfe/stats/if_pfe_stat_reply.cc sys/netpfe/stats/if_pfe_stat_ifvc.cc' "$@"
