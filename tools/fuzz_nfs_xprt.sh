#!/bin/sh
# Runs the fuzz target of the NFS client's transport (tests/fuzz/nfs_xprt_fuzz.cc:
# the TCP record take, the UDP upcall, the match of replies to calls) with
# libFuzzer under ASan and UBSan; the sources below are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_nfs_xprt.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" nfs_xprt 'sys/nfsclient/nfs_socket.cc sys/nfs/nfs_mbuf.cc sys/kern/ipc/uipc_usrreq.cc sys/kern/ipc/uipc_sockbuf.cc' "$@"
