#!/bin/sh
# Fuzzes the Rock Ridge and FAT directory-entry parsers
# (tests/fuzz/diskfs_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_diskfs.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" diskfs 'sys/fs/cd9660/cd9660_rrip.cc sys/fs/cd9660/cd9660_util.cc sys/fs/msdosfs/msdosfs_conv.cc sys/fs/msdosfs/msdosfs_lookup.cc' "$@"
