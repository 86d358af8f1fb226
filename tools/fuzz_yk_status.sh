#!/bin/sh
# Fuzzes the Yukon-2 status ring and receive path (tests/fuzz/yk_status_fuzz.cc)
# with libFuzzer under ASan and UBSan; the driver's sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_yk_status.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" yk_status 'sys/dev/yukon/*.cc' "$@"
