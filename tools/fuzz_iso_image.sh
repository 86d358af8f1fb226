#!/bin/sh
# Fuzzes the ISO 9660 mount and a mounted volume's reads
# (tests/fuzz/iso_image_fuzz.cc) with libFuzzer under ASan and UBSan; the
# file system, the buffer cache, the name cache and the storage graph's
# I/O are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_iso_image.sh [seconds] [libFuzzer flags...]
# The buffer cache, the name cache, the lookup, the storage graph's I/O and
# the memfs root serve the file system under test: their comparisons are
# not traced, their edges still count (tools/fuzz_kern.sh).
vfs='sys/kern/vfs/vfs_bio.cc sys/kern/vfs/vfs_cluster.cc sys/kern/vfs/vfs_cache.cc sys/kern/vfs/vfs_lookup.cc sys/geom/geom_vfs.cc tests/host/vfs/memfs.cc'
secs=${1:-600}
[ $# -gt 0 ] && shift
FUZZ_UNTRACED="$vfs" exec "$(dirname "$0")/fuzz_kern.sh" iso_image "sys/fs/cd9660/*.cc $vfs" "$secs" -max_len=65536 "$@"
