#!/bin/sh
# Runs the fuzz target of the PPP-over-frame-relay options of a unit's
# link-level address record (tests/fuzz/fr_ppp_sdl_fuzz.cc) with
# libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_fr_ppp_sdl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" fr_ppp_sdl 'sys/netwan/fr/fr_ppp.cc sys/netwan/if_uppp_ka.cc sys/netwan/if_sppp_config.cc' "$@"
