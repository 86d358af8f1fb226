#!/bin/sh
# Fuzzes the tunnel units' encapsulation addresses
# (tests/fuzz/tunnel_addr_fuzz.cc) with libFuzzer under ASan and UBSan:
# the address source is built instrumented, the rest of the kernel's host
# objects come from the default build (see tools/fuzz_kern.sh). The seeds
# are tests/fuzz/corpus/tunnel_addr.
# usage: tools/fuzz_tunnel_addr.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" tunnel_addr 'sys/net/tunnel/if_tunnel_addr.cc' "$@"
