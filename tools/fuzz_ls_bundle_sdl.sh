#!/bin/sh
# Runs the fuzz target of the bundle options in bundle unit requests'
# addresses (tests/fuzz/ls_bundle_sdl_fuzz.cc) with libFuzzer under ASan
# and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_ls_bundle_sdl.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ls_bundle_sdl 'sys/netwan/ls/ls_bundle_opts.cc sys/netwan/if_wan_dev.cc sys/net/ml/if_mloptions.cc' "$@"
