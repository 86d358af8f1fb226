#!/bin/sh
# Runs the fuzz target tests/fuzz/clnp_input_fuzz.cc with libFuzzer under ASan
# and UBSan; the ISO family's sources are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_clnp_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" clnp_input 'sys/netiso/*.cc sys/netinet/frag_bounds.cc' "$@"
