#!/bin/sh
# Runs the fuzz target of the afd driver's medium sensing, what an ATAPI
# drive answers to it (tests/fuzz/afd_sense_fuzz.cc), with libFuzzer under
# ASan and UBSan; the driver is built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_afd_sense.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" afd_sense 'sys/dev/ata/ata_afd.cc' "$@"
