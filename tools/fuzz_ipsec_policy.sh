#!/bin/sh
# Fuzzes the PF_KEY policy checks of packets arriving and leaving (any
# IPv4 or IPv6 header and upper bytes, any buffer layout) with libFuzzer
# under ASan and UBSan; the IPsec paths and the key engine are built
# instrumented, the rest of the kernel's host objects come from the default
# build (see tools/fuzz_kern.sh). The seeds are tests/fuzz/corpus/ipsec_policy.
# usage: tools/fuzz_ipsec_policy.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ipsec_policy \
    'sys/netipsec/paths/*.cc sys/netkey/*.cc' "$@"
