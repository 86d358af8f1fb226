#!/bin/sh
# Runs the fuzz target tests/fuzz/clnp_raw_fuzz.cc (a raw CLNP socket's
# options, sends with their control messages, and the ISO socket ioctls)
# with libFuzzer under ASan and UBSan; the ISO family's sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_clnp_raw.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" clnp_raw 'sys/netiso/*.cc sys/netinet/frag_bounds.cc' "$@"
