#!/bin/sh
# Fuzzes what the ATA layer reads from IDENTIFY data (string clean-up, mode
# rules, the disk driver's sizing and naming; tests/fuzz/ata_ident_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ata_ident.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ata_ident 'sys/dev/ata/ata_mode.cc sys/dev/ata/ata_disk.cc' "$@"
