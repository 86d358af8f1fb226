#!/bin/sh
# Fuzzes IPv4 and IPv6 ESP input over packets from the wire (every SA kind,
# any buffer layout, sealed or not) with libFuzzer under ASan and UBSan; the
# IPsec paths, transforms and ciphers are built instrumented, the rest of
# the kernel's host objects come from the default build (see
# tools/fuzz_kern.sh). The seeds are tests/fuzz/corpus/esp_input.
# usage: tools/fuzz_esp_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" esp_input \
    'sys/netipsec/*.cc sys/netipsec/paths/*.cc sys/crypto/*.cc' "$@"
