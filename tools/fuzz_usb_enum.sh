#!/bin/sh
# Fuzzes USB enumeration (tests/fuzz/usb_enum_fuzz.cc): the device,
# configuration, string and hub descriptors a device answers through the
# stand-in controller, with libFuzzer under ASan and UBSan; the sources
# below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_usb_enum.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" usb_enum 'sys/dev/usb/usb_desc.cc sys/dev/usb/usb_quirks.cc sys/dev/usb/usbdi.cc sys/dev/usb/usbdi_util.cc sys/dev/usb/usb_subr.cc tests/kernel/usb_standin.cc' "$@"
