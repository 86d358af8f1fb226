#!/bin/sh
# Fuzzes the UHCI driver's transfer completion as the controller writes its
# TDs back (tests/fuzz/uhci_td_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_uhci_td.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" uhci_td 'sys/dev/usb/uhci.cc sys/dev/usb/uhci_xfer.cc sys/dev/usb/usbdi.cc sys/dev/usb/usb_mem.cc' "$@"
