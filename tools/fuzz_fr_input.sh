#!/bin/sh
# Runs the fuzz target of frame-relay input (tests/fuzz/fr_input_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_fr_input.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" fr_input 'sys/netwan/fr/*.cc sys/netwan/if_wan_dev.cc sys/netwan/if_wan_link.cc' "$@"
