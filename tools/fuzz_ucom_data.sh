#!/bin/sh
# Fuzzes the USB serial port's data path (tests/fuzz/ucom_data_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ucom_data.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ucom_data 'sys/dev/usb/ucom.cc sys/dev/usb/umodem.cc sys/dev/usb/usbdi.cc tests/kernel/usb_standin.cc tests/kernel/usb_standin_modem.cc' "$@"
