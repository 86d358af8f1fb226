#!/bin/sh
# Runs the fuzz target of the link-services PICs' statistics replies
# (tests/fuzz/ls_stat_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ls_stat.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ls_stat 'sys/netwan/ls/ls_stat_reply.cc sys/netpfe/stats/if_pfe_counters_sum.cc sys/netwan/dialer/dialer_msg.cc sys/netwan/dialer/dialer_ml.cc' "$@"
