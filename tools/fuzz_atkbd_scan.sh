#!/bin/sh
# Runs the fuzz target of the AT keyboard's scan codes
# (tests/fuzz/atkbd_scan_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atkbd_scan.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atkbd_scan 'sys/dev/kbd/atkbd_scan.cc sys/dev/kbd/kbd_keymap.cc sys/dev/kbd/kbd_default_map.cc sys/dev/kbd/kbd.cc' "$@"
