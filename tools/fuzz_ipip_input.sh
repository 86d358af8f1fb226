#!/bin/sh
# Fuzzes IP-IP input (tests/fuzz/ipip_input_fuzz.cc) with libFuzzer under
# ASan and UBSan: the IP-IP and tunnel-unit sources are built instrumented,
# the rest of the kernel's host objects come from the default build (see
# tools/fuzz_kern.sh). The seeds are tests/fuzz/corpus/ipip_input.
# usage: tools/fuzz_ipip_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ipip_input \
	'sys/net/tunnel/if_ipipsubr.cc sys/net/tunnel/if_tunnel_unit.cc sys/net/tunnel/if_tunnel.cc sys/net/tunnel/if_tunnel_addr.cc' "$@"
