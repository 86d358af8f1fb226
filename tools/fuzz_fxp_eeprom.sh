#!/bin/sh
# Fuzzes the 8255x EEPROM reader against a hostile EEPROM
# (tests/fuzz/fxp_eeprom_fuzz.cc) with libFuzzer under ASan and UBSan; the
# driver's sources are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_fxp_eeprom.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" fxp_eeprom 'sys/dev/fxp/*.cc' "$@"
