#!/bin/sh
# Runs the fuzz target of the handlers of what the engines send
# (tests/fuzz/pfe_handlers_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_pfe_handlers.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pfe_handlers 'sys/netpfe/*/if_pfe_rx*.cc sys/netpfe/*/rt_pfe_nh*.cc sys/netpfe/*/rt_pfe_prefix*.cc sys/netpfe/peer/pfe_ctrl.cc sys/netpfe/rt/pfe_dwn_map.cc sys/netpfe/*/pfe_cos_*.cc sys/netpfe/families/pfe_gencfg.cc sys/netpfe/families/pfe_async_opaque.cc sys/netpfe/families/pfe_query.cc sys/netpfe/families/pfe_flow_cp_query.cc sys/netpfe/families/pfe_flow_aggr_query.cc sys/ifjournal/ifs_async_opaque.cc sys/netpfe/commit/pfe_resync.cc sys/netpfe/commit/pfe_commit.cc sys/netpfe/peer/pfe_peer_life.cc sys/netpfe/families/pfe_stp.cc sys/net/if_stp.cc' "$@"
