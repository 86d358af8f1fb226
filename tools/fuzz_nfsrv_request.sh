#!/bin/sh
# Fuzzes the NFS server's request side (tests/fuzz/nfsrv_request_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_nfsrv_request.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" nfsrv_request 'sys/nfs/*.cc sys/nfsserver/nfs_srvsock.cc sys/nfsserver/nfs_srvsubs.cc' "$@"
