#!/bin/sh
# Fuzzes AH input of IPv4 and IPv6 over packets from the wire (every SA
# kind, IPv4 options and any buffer layout, IPv6 extension headers, sealed
# or not) with libFuzzer under ASan and UBSan; the IPsec paths, transforms
# and digests are built instrumented, the rest of the kernel's host
# objects come from the default build (see tools/fuzz_kern.sh). The seeds
# are tests/fuzz/corpus/ah_input.
# usage: tools/fuzz_ah_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ah_input \
    'sys/netipsec/*.cc sys/netipsec/paths/*.cc sys/crypto/*.cc' "$@"
