#!/bin/sh
# Runs the fuzz target tests/fuzz/iso_fddi_input_fuzz.cc with libFuzzer under
# ASan and UBSan; the ISO family's sources and the FDDI link operations are
# built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_iso_fddi_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" iso_fddi_input 'sys/netiso/*.cc sys/netinet/frag_bounds.cc sys/net/ether/if_fddi.cc' "$@"
