#!/bin/sh
# Runs the fuzz target of the PPPoE discovery server's frame reader and
# reply builder (tests/fuzz/upppoe_disc_fuzz.cc) with libFuzzer under ASan
# and UBSan; the user program's source below is built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_upppoe_disc.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" upppoe_disc 'user/bin/upppoe_disc.c' "$@"
