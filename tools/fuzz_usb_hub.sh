#!/bin/sh
# Fuzzes the hub tree (tests/fuzz/usb_hub_fuzz.cc): the hub and modem
# drivers over devices the stand-in controller plugs into the root hub's
# ports and behind hubs, with libFuzzer under ASan and UBSan; the sources
# below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_usb_hub.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" usb_hub 'sys/dev/usb/usb_desc.cc sys/dev/usb/usb_quirks.cc sys/dev/usb/usbdi.cc sys/dev/usb/usbdi_util.cc sys/dev/usb/usb_subr.cc sys/dev/usb/uhub.cc sys/dev/usb/ucom.cc sys/dev/usb/umodem.cc tests/kernel/usb_standin.cc' "$@"
