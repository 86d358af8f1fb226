#!/bin/sh
# Fuzzes the peers' statistics replies and the line-card chassis' close as
# the routing engine that asked receives them (tests/fuzz/pfe_stats_fuzz.cc)
# with libFuzzer under ASan and UBSan, over the same instrumented sources
# as the board's messages.
# usage: tools/fuzz_pfe_stats.sh [seconds] [libFuzzer flags...]
FUZZ_TARGET=pfe_stats exec "$(dirname "$0")/fuzz_tnp.sh" "$@"
