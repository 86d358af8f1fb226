#!/bin/sh
# Fuzzes TCP/IP header decompression, and round trips through both sides
# (tests/fuzz/slcompress_fuzz.cc), with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_slcompress.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" slcompress 'sys/net/slcompress.cc sys/net/slcompress_in.cc' "$@"
