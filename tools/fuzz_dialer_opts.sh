#!/bin/sh
# Runs the fuzz target of dialer unit requests (tests/fuzz/dialer_opts_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_dialer_opts.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" dialer_opts 'sys/netwan/dialer/dialer_unit.cc sys/netwan/dialer/dialer_dev.cc sys/netwan/dialer/dialer_filter.cc' "$@"
