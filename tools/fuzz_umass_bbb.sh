#!/bin/sh
# Runs the fuzz target of the mass-storage transports' state machines, what
# a device answers to Bulk-Only and CBI commands (tests/fuzz/umass_bbb_fuzz.cc),
# with libFuzzer under ASan and UBSan.
# usage: tools/fuzz_umass_bbb.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" umass_bbb 'sys/dev/usb/umass_bbb.cc sys/dev/usb/umass_cbi.cc sys/dev/usb/umass.cc' "$@"
