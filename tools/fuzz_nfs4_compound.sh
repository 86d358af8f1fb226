#!/bin/sh
# Fuzzes the version 4 client's COMPOUND reply decoder
# (tests/fuzz/nfs4_compound_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_nfs4_compound.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" nfs4_compound 'sys/nfs/*.cc sys/nfs4client/*.cc sys/nfsclient/nfs_readdir.cc' "$@"
