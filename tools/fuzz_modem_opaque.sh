#!/bin/sh
# Runs the fuzz target of the modem daemon's commands
# (tests/fuzz/modem_opaque_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_modem_opaque.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" modem_opaque 'sys/netwan/modem/*.cc' "$@"
