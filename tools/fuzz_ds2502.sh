#!/bin/sh
# Runs the fuzz target of the DS2502 ID EEPROM readers
# (tests/fuzz/ds2502_fuzz.cc: what the I2C-to-1-wire bridge and the
# 1-wire line return) with libFuzzer under ASan and UBSan; the sources
# below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ds2502.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ds2502 'sys/dev/iicbus/ds2502_*.cc sys/dev/iicbus/pcf8584.cc sys/dev/gpio/gpio_ds2502.cc' "$@"
