#!/bin/sh
# Fuzzes the 16-bit card's CIS reader (tests/fuzz/pccard_cis_fuzz.cc) with
# libFuzzer under ASan and UBSan; the reader's sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_pccard_cis.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pccard_cis 'sys/dev/pccard/pccard_cis*.cc' "$@"
