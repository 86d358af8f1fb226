#!/bin/sh
# Fuzzes the peer proxy's receive side (framing, record reads and the
# dispatch by IPC type) with libFuzzer under ASan and UBSan, built and run
# as tools/fuzz_tnp.sh builds and runs the TNP target.
# usage: tools/fuzz_pfe_proxy.sh [seconds] [extra libFuzzer flags...]
FUZZ_TARGET=pfe_proxy exec "$(dirname "$0")/fuzz_tnp.sh" "$@"
