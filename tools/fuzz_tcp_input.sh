#!/bin/sh
# Runs the fuzz target of TCP segment input (tests/fuzz/tcp_input_fuzz.cc)
# with libFuzzer under ASan and UBSan; the TCP sources, the key store and
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_tcp_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" tcp_input 'sys/netinet/tcp/tcp_*.cc sys/netkey/*.cc sys/netinet/pcb/in_pcb*.cc sys/netinet/ip/ip_output.cc sys/kern/ipc/uipc_sockbuf*.cc' "$@"
