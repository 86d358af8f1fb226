#!/bin/sh
# Runs the fuzz target of the SCSI sense decoder and the sense tables' action
# (tests/fuzz/scsi_sense_fuzz.cc), with libFuzzer under ASan and UBSan.
# usage: tools/fuzz_scsi_sense.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" scsi_sense 'sys/cam/scsi/scsi_sense.cc sys/cam/scsi/scsi_sense_tables.cc sys/cam/scsi/scsi_desc.cc sys/cam/cam_error.cc' "$@"
