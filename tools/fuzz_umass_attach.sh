#!/bin/sh
# Fuzzes a mass-storage device's attach, its endpoint discovery and Get Max
# LUN (tests/fuzz/umass_attach_fuzz.cc), with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_umass_attach.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" umass_attach 'sys/dev/usb/umass.cc sys/dev/usb/umass_cam.cc sys/dev/usb/umass_quirks.cc sys/dev/usb/usb_desc.cc sys/dev/usb/usbdi.cc sys/dev/usb/usb_subr.cc tests/kernel/usb_standin.cc' "$@"
