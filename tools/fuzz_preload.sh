#!/bin/sh
# Fuzzes the walks of the loader's preload metadata
# (tests/fuzz/preload_fuzz.cc) with libFuzzer under ASan and UBSan; the
# metadata walks are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_preload.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" preload 'sys/kern/linker/subr_module.cc' "$@"
