#!/bin/sh
# Runs the fuzz target tests/fuzz/iso_bind_fuzz.cc (the ISO family's ATM,
# GRE and LSI bindings under a unit's family requests) with libFuzzer
# under ASan and UBSan; the ISO family's sources are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_iso_bind.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" iso_bind 'sys/netiso/*.cc sys/netinet/frag_bounds.cc' "$@"
