#!/bin/sh
# Fuzzes what an IPsec services tunnel takes from outside (the tunnel
# header of a unit's creation and change, the quoted packet of a
# message-too-big) with libFuzzer under ASan and UBSan. The IPsec family,
# tunnel-tracker and encryption-services device sources are built
# instrumented; the rest of the kernel's host objects come from the
# default build. The seeds are tests/fuzz/corpus/ipsec_tunnel.
# usage: tools/fuzz_ipsec_tunnel.sh [seconds] [extra libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ipsec_tunnel \
	'sys/netinet/ipsec/*.cc sys/net/tunnel/if_tunnel.cc sys/netpfe/families/if_pfe_es_dev.cc' "$@"
