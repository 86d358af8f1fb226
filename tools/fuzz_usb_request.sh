#!/bin/sh
# Fuzzes the control request of the "usbN" device (USB_REQUEST,
# tests/fuzz/usb_request_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_usb_request.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" usb_request 'sys/dev/usb/usb_request.cc sys/dev/usb/usbdi.cc sys/dev/usb/usbdi_util.cc sys/dev/usb/usb_subr.cc tests/kernel/usb_standin.cc' "$@"
