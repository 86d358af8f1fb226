#!/bin/sh
# Runs the fuzz target of the keyboard requests and of typing through the
# maps they set (tests/fuzz/kbd_ioctl_fuzz.cc) with libFuzzer under ASan
# and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_kbd_ioctl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" kbd_ioctl 'sys/dev/kbd/kbd_ioctl.cc sys/dev/kbd/atkbd_scan.cc sys/dev/kbd/kbd_keymap.cc sys/dev/kbd/kbd.cc' "$@"
