#!/bin/sh
# Fuzzes the ESP ciphers over packets from the wire (the CBC rows and AES
# counter mode, any buffer layout) with libFuzzer under ASan and UBSan;
# the transforms and ciphers are built instrumented, the rest of the
# kernel's host objects come from the default build (see
# tools/fuzz_kern.sh). The seeds are tests/fuzz/corpus/esp_cbc.
# usage: tools/fuzz_esp_cbc.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" esp_cbc 'sys/netipsec/*.cc sys/crypto/*.cc' "$@"
