#!/bin/sh
# Runs the fuzz target of the link-level address records naming an IRB
# layer-2 unit (tests/fuzz/irb_l2name_fuzz.cc) with libFuzzer under ASan
# and UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_irb_l2name.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" irb_l2name 'sys/netvpls/if_irb_l2name.cc' "$@"
