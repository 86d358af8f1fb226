#!/bin/sh
# Runs the fuzz target of the VPLS family requests of Ethernet units
# (tests/fuzz/vpls_media_config_fuzz.cc) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_vpls_media_config.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" vpls_media_config 'sys/netvpls/*.cc' "$@"
