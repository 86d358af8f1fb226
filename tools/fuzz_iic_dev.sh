#!/bin/sh
# Runs the fuzz target of the "iic" device's opens, ioctls, reads and
# writes (tests/fuzz/iic_dev_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_iic_dev.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" iic_dev 'sys/dev/iicbus/iic_dev.cc sys/dev/iicbus/pcf8584.cc' "$@"
