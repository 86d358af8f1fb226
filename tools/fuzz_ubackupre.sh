#!/bin/sh
# Runs the fuzz target of what the backup routing engine's daemon takes
# from the master (tests/fuzz/ubackupre_fuzz.cc: IPC units, the frame shim
# and its fragments, the routing-socket records in them) with libFuzzer
# under ASan and UBSan; the client library's sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ubackupre.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ubackupre 'user/librtsock/rtsc_ipc.cc user/librtsock/rtsock_client.cc' "$@"
