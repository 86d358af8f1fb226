#!/bin/sh
# Runs the fuzz target of the TCP option parser (tests/fuzz/tcp_options_fuzz.cc)
# with libFuzzer under ASan and UBSan.
# usage: tools/fuzz_tcp_options.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" tcp_options 'sys/netinet/tcp/tcp_options.cc' "$@"
