#!/bin/sh
# Fuzzes what a board sends the routing engine (TNP frames, RDP segments,
# PFE IPC units) with libFuzzer under ASan and UBSan. The TNP, RDP and
# peer sources are built instrumented; the rest of the kernel's host
# objects come from the default build, which must exist.
# usage: tools/fuzz_tnp.sh [seconds] [extra libFuzzer flags...]
# FUZZ_TARGET names another target over the same sources (pfe_proxy: the
# peer proxy's receive side); its seeds are tests/fuzz/corpus/<target>.
exec "$(dirname "$0")/fuzz_kern.sh" "${FUZZ_TARGET:-tnp}" 'sys/nettnp/*.cc sys/netpfe/*/*.cc' "$@"
