#!/bin/sh
# Fuzzes the decapsulation route of PIM encapsulation units
# (tests/fuzz/pime_decaps_fuzz.cc) with libFuzzer under ASan and UBSan: the PIM encapsulation and tunnel sources
# are built instrumented, the rest of the kernel's host objects come from
# the default build (see tools/fuzz_kern.sh). The seeds are
# tests/fuzz/corpus/pime_decaps.
# usage: tools/fuzz_pime_decaps.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pime_decaps \
	'sys/net/tunnel/if_pimesubr.cc sys/net/tunnel/if_tunnel_unit.cc sys/net/tunnel/if_tunnel.cc' "$@"
