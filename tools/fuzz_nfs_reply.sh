#!/bin/sh
# Fuzzes the decoders of NFS replies (tests/fuzz/nfs_reply_fuzz.cc) with
# libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_nfs_reply.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" nfs_reply 'sys/nfs/*.cc sys/nfsclient/nfs_args.cc sys/nfsclient/nfs_readdir.cc' "$@"
