#!/bin/sh
# Runs the fuzz target of the board GPIO handlers' requests and interrupt
# over chips that report what they like (tests/fuzz/gpio_board_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh), the pin accesses untraced.
# usage: tools/fuzz_gpio_board.sh [seconds] [libFuzzer flags...]
FUZZ_UNTRACED="sys/dev/gpio/gpio.cc sys/dev/gpio/gpio_ich.cc sys/dev/gpio/gpio_smc.cc" exec "$(dirname "$0")/fuzz_kern.sh" gpio_board 'sys/dev/gpio/gpio_tavrel.cc sys/dev/gpio/gpio_cpld.cc sys/dev/gpio/gpio_kontron.cc sys/dev/gpio/gpio_sigp.cc sys/dev/gpio/gpio_cf.cc sys/dev/gpio/gpio.cc sys/dev/gpio/gpio_ich.cc sys/dev/gpio/gpio_smc.cc' "$@"
