#!/bin/sh
# Fuzzes the compressed memory-disk image index and chunk reads
# (tests/fuzz/cmpr_index_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_cmpr_index.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" cmpr_index 'sys/dev/md/md_cmpr.cc sys/dev/md/inflate.cc' "$@"
