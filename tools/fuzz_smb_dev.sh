#!/bin/sh
# Runs the fuzz target of the "smb" device's opens, ioctls, reads and
# writes and of the chassis operations over a hostile controller
# (tests/fuzz/smb_dev_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_smb_dev.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" smb_dev 'sys/dev/smbus/smb_dev.cc sys/dev/smbus/chsmb.cc' "$@"
