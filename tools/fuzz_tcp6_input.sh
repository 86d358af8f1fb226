#!/bin/sh
# Runs the fuzz target of TCP segment input over IPv6 (tests/fuzz/
# tcp6_input_fuzz.cc) with libFuzzer under ASan and UBSan; TCP, the IPv6
# control blocks and IPv6 output are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_tcp6_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" tcp6_input 'sys/netinet/tcp/tcp_*.cc sys/netinet6/in6_pcb*.cc sys/netinet6/ip6_output.cc sys/netinet6/tcp6_usrreq.cc sys/kern/ipc/uipc_sockbuf*.cc' "$@"
