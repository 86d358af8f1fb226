#!/bin/sh
# Runs the fuzz target of PPPoE discovery input (tests/fuzz/pppoe_disc_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_pppoe_disc.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pppoe_disc 'sys/netwan/if_pppoe_disc.cc sys/net/ether/if_ethersubr.cc' "$@"
