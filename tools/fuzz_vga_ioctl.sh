#!/bin/sh
# Runs the fuzz target of the VGA driver's frame-buffer requests
# (tests/fuzz/vga_ioctl_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_vga_ioctl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" vga_ioctl 'sys/dev/fb/fb.cc sys/dev/fb/vga_modes.cc sys/dev/fb/vga_adapter.cc sys/dev/fb/vga_regs.cc sys/dev/fb/vga_ioctl.cc sys/dev/fb/vga_display.cc' "$@"
