#!/bin/sh
# Fuzzes the Plug and Play resource data parser (tests/fuzz/pnp_res_fuzz.cc)
# with libFuzzer under ASan and UBSan; the parser's sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_pnp_res.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pnp_res 'sys/isa/pnp*.cc' "$@"
