#!/bin/sh
# Fuzzes the mass-storage SIM's completion of a read, its residue and the
# sense fetched after a failed command (tests/fuzz/umass_sense_fuzz.cc),
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_umass_sense.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" umass_sense 'sys/dev/usb/umass_bbb.cc sys/dev/usb/umass_cam.cc sys/dev/usb/umass.cc' "$@"
