#!/bin/sh
# Fuzzes the decapsulation next hop of multicast-tunnel units
# (tests/fuzz/mt_decaps_fuzz.cc) with libFuzzer under ASan and UBSan: the
# multicast-tunnel, GRE and tunnel-unit sources are built instrumented,
# the rest of the kernel's host objects come from the default build (see
# tools/fuzz_kern.sh). The seeds are tests/fuzz/corpus/mt_decaps.
# usage: tools/fuzz_mt_decaps.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" mt_decaps \
	'sys/net/tunnel/if_mtsubr.cc sys/net/tunnel/if_gresubr.cc sys/net/tunnel/if_tunnel_unit.cc sys/net/tunnel/if_tunnel.cc' "$@"
