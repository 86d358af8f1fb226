#!/bin/sh
# Runs the fuzz target of what a SCSI unit answers the bus scan's probe and
# the disk driver's capacity reads (tests/fuzz/cam_probe_fuzz.cc), with
# libFuzzer under ASan and UBSan.
# usage: tools/fuzz_cam_probe.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" cam_probe 'sys/cam/cam_xpt_probe.cc sys/cam/cam_periph_error.cc sys/cam/scsi/scsi_da.cc sys/cam/scsi/scsi_cmd.cc' "$@"
