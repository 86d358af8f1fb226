#!/bin/sh
# Runs the fuzz target of what the NFS client's daemons answer
# (tests/fuzz/nfs_daemon_fuzz.cc: the version 4 upcall device's replies and
# the lock daemon's answers) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_nfs_daemon.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" nfs_daemon 'sys/nfs4client/nfs4dev.cc sys/nfsclient/nfs_lock.cc' "$@"
