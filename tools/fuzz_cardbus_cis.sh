#!/bin/sh
# Fuzzes the CardBus CIS reader (tests/fuzz/cardbus_cis_fuzz.cc) with
# libFuzzer under ASan and UBSan; the reader's sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_cardbus_cis.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" cardbus_cis 'sys/dev/cardbus/*.cc' "$@"
