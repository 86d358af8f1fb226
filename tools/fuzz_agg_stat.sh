#!/bin/sh
# Runs the fuzz target of the engines' aggregate statistics replies
# (tests/fuzz/agg_stat_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_agg_stat.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" agg_stat 'sys/netpfe/stats/if_pfe_agg_stat.cc sys/netl2/if_agg_ae_stat.cc' "$@"
