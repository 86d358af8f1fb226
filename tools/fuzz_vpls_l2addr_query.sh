#!/bin/sh
# Runs the fuzz target of the engines' answers to the VPLS ageing query
# (tests/fuzz/vpls_l2addr_query_fuzz.cc) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# The host page region is among them, so that a block freed back to the
# kernel's zones is poisoned and a record used after its free is caught
# where it happens.
# usage: tools/fuzz_vpls_l2addr_query.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" vpls_l2addr_query 'sys/netvpls/*.cc sys/host/host_alloc.cc' "$@"
