#!/bin/sh
# Fuzzes the Plug and Play identify pass (tests/fuzz/pnp_isolation_fuzz.cc)
# with libFuzzer under ASan and UBSan; the ISA sources are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_pnp_isolation.sh [seconds] [libFuzzer flags...]
# The read of resource data polls the card for every byte, up to 16 KiB of
# them a card; the parse of what it read stays traced.
FUZZ_UNTRACED=sys/isa/pnp.cc exec "$(dirname "$0")/fuzz_kern.sh" pnp_isolation 'sys/isa/*.cc' "$@"
