#!/bin/sh
# Runs the fuzz target of the interface layer's receive dispatcher (tests/fuzz/if_pfe_rx_fuzz.cc) with libFuzzer
# under ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_if_pfe_rx.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" if_pfe_rx 'sys/netpfe/*/if_pfe_rx*.cc sys/netpfe/if/if_pfe_tun_dev.cc sys/netpfe/if/if_pfe_svc_dev.cc sys/netpfe/if/if_pfe_svc_mod.cc sys/netpfe/cos/pfe_cos_query.cc sys/netpfe/cos/pfe_cos_readback.cc' "$@"
