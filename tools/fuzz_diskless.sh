#!/bin/sh
# Fuzzes the diskless boot record's readers (tests/fuzz/diskless_fuzz.cc)
# with libFuzzer under ASan and UBSan: the check, the source name, the
# older form's conversion and the boot interface's request.
# usage: tools/fuzz_diskless.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" diskless \
	'sys/nfsclient/nfs_diskless.cc sys/netrtsock/rtsock_bootif.cc' "$@"
