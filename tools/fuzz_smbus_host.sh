#!/bin/sh
# Runs the fuzz target of the SMBus host controllers' transfers as a hostile
# slave answers them (tests/fuzz/smbus_host_fuzz.cc) with libFuzzer under
# ASan and UBSan; the host drivers are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_smbus_host.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" smbus_host 'sys/dev/smbus/ichsmb.cc sys/dev/smbus/piix_smb.cc' "$@"
