#!/bin/sh
# Fuzzes PIM Register input (tests/fuzz/pim_register_fuzz.cc) with
# libFuzzer under ASan and UBSan: the PIM decapsulation and tunnel sources
# are built instrumented, the rest of the kernel's host objects come from
# the default build (see tools/fuzz_kern.sh). The seeds are
# tests/fuzz/corpus/pim_register.
# usage: tools/fuzz_pim_register.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pim_register \
	'sys/net/tunnel/if_pimsubr.cc sys/net/tunnel/if_tunnel_unit.cc sys/net/tunnel/if_tunnel.cc' "$@"
