#!/bin/sh
# Fuzzes the IPsec messages of the routing socket (SAs, SA counters, PKCS
# requests) and the encryption card's answers as they land (the
# encryption-services module's answer handler) with libFuzzer under ASan
# and UBSan. The routing-socket, ifstate, IPsec and card-answer sources
# are built instrumented; the rest of the kernel's host objects come from
# the default build, which must exist. The seeds are
# tests/fuzz/corpus/ipsec (written by tests/fuzz/mkipsec_seeds.py).
# usage: tools/fuzz_ipsec.sh [seconds] [extra libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ipsec \
	'sys/netrtsock/*.cc sys/ifjournal/*.cc sys/net/ipsec/ipsec_sadb*.cc sys/netkey/ipsec_*.cc sys/netkey/key*.cc sys/netpfe/families/if_pfe_es_pkcs.cc' "$@"
