#!/bin/sh
# Fuzzes the FAT mount and a mounted volume's reads and writes
# (tests/fuzz/fat_image_fuzz.cc) with libFuzzer under ASan and UBSan; the
# file system, the buffer cache, the name cache and the storage graph's
# I/O are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_fat_image.sh [seconds] [libFuzzer flags...]
# The buffer cache, the name cache, the lookup, the storage graph's I/O and
# the memfs root serve the file system under test: their comparisons are
# not traced, their edges still count (tools/fuzz_kern.sh).
vfs='sys/kern/vfs/vfs_bio.cc sys/kern/vfs/vfs_cluster.cc sys/kern/vfs/vfs_cache.cc sys/kern/vfs/vfs_lookup.cc sys/geom/geom_vfs.cc tests/host/vfs/memfs.cc'
secs=${1:-600}
[ $# -gt 0 ] && shift
# The table walk at mount reads one entry for each of the volume's clusters.
FUZZ_UNTRACED="sys/fs/msdosfs/msdosfs_fat.cc $vfs" exec "$(dirname "$0")/fuzz_kern.sh" fat_image "sys/fs/msdosfs/*.cc $vfs" "$secs" -max_len=65536 "$@"
