#!/bin/sh
# Fuzzes GEOM control requests (tests/fuzz/geom_ctl_fuzz.cc) with libFuzzer
# under ASan and UBSan; the request code and the string buffers are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_geom_ctl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" geom_ctl 'sys/geom/ctl/geom_ctl_req.cc sys/libkern/subr_sbuf.cc' "$@"
