#!/bin/sh
# Runs the fuzz target of the interface daemon's IRB device and unit
# requests (tests/fuzz/irb_request_fuzz.cc) with libFuzzer under ASan and
# UBSan; the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_irb_request.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" irb_request 'sys/netvpls/if_irb_*.cc sys/net/ether/if_ether_filter.cc sys/net/rnh/rt_irb_mnh.cc sys/net/if_pointchange.cc' "$@"
