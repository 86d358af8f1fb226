#!/bin/sh
# Fuzzes the CCBs of the transport's control device and the pass-through
# look-up (tests/fuzz/cam_ioctl_fuzz.cc) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_cam_ioctl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" cam_ioctl 'sys/cam/cam_xpt_dev.cc sys/cam/cam_xpt_match.cc sys/cam/cam_xpt.cc sys/cam/cam_periph.cc sys/cam/cam_xpt_path.cc' "$@"
