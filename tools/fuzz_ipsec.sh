#!/bin/sh
# Fuzzes the IPsec messages of the routing socket (SAs, SA counters, PKCS
# requests) and the encryption card's answers with libFuzzer under ASan and
# UBSan. The routing-socket, ifstate and IPsec sources are built
# instrumented; the rest of the kernel's host objects come from the default
# build, which must exist. The test card (netkey/pkcs_testcard.cc) stands
# in for the encryption card and is not a parser: its RSA arithmetic is
# taken optimised and uninstrumented: traced, it took nine tenths of
# the time, and the target ran a twelfth as fast. The seeds are tests/fuzz/corpus/ipsec (written
# by tests/fuzz/mkipsec_seeds.py).
# usage: tools/fuzz_ipsec.sh [seconds] [extra libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ipsec \
	'sys/netrtsock/*.cc sys/ifjournal/*.cc sys/net/ipsec_sadb*.cc sys/netkey/ipsec_*.cc sys/netkey/key*.cc' "$@"
