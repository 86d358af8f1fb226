#!/bin/sh
# Fuzzes the UFS superblock check and directory-block walk
# (tests/fuzz/ufs_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ufs.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ufs 'sys/ufs/ffs/*.cc sys/ufs/ufs/*.cc' "$@"
