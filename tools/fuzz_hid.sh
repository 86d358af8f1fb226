#!/bin/sh
# Fuzzes the HID report descriptor walker (tests/fuzz/hid_fuzz.cc) with
# libFuzzer under ASan and UBSan; the source below is built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_hid.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" hid 'sys/dev/usb/hid.cc' "$@"
