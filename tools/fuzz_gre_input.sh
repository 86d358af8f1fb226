#!/bin/sh
# Fuzzes GRE input (tests/fuzz/gre_input_fuzz.cc) with libFuzzer under ASan
# and UBSan: the GRE and tunnel-unit sources are built instrumented, the
# rest of the kernel's host objects come from the default build (see
# tools/fuzz_kern.sh). The seeds are tests/fuzz/corpus/gre_input.
# usage: tools/fuzz_gre_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" gre_input \
	'sys/net/tunnel/if_gresubr.cc sys/net/tunnel/if_tunnel_unit.cc sys/net/tunnel/if_tunnel.cc sys/net/tunnel/if_tunnel_addr.cc' "$@"
