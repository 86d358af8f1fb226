#!/bin/sh
# Fuzzes the routing socket's options and its filter-program installer
# (privilege, bounds per socket and per user, copy-in of the programs and
# their resolution) with libFuzzer under ASan and UBSan, built like
# tools/fuzz_rtsock.sh. Seeds: tests/fuzz/corpus/rtsock_opt.
# usage: tools/fuzz_rtsock_opt.sh [seconds] [extra libFuzzer flags...]
FUZZ_TARGET=rtsock_opt exec "$(dirname "$0")/fuzz_rtsock.sh" "$@"
