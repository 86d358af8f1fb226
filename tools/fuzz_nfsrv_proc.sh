#!/bin/sh
# Runs the fuzz target of the NFS server's procedures and its
# duplicate-request cache (tests/fuzz/nfsrv_proc_fuzz.cc) with libFuzzer
# under ASan and UBSan; the server and memfs are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_nfsrv_proc.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" nfsrv_proc 'sys/nfsserver/nfs_serv*.cc sys/nfsserver/nfs_srvsubs.cc sys/nfsserver/nfs_srvcache.cc tests/host/vfs/memfs.cc' "$@"
