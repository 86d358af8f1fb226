#!/bin/sh
# Runs the fuzz target of the kernel RPC client's receive side
# (tests/fuzz/rpcclnt_fuzz.cc: the stream and datagram receive, the match
# of replies to calls, the reply header) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_rpcclnt.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" rpcclnt 'sys/rpc/*.cc sys/kern/ipc/uipc_usrreq.cc sys/kern/ipc/uipc_sockbuf.cc' "$@"
