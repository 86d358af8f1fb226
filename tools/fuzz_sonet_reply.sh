#!/bin/sh
# Runs the fuzz target of the SONET layer's PIC messages ("SONET get info",
# "SONET get rx j1msg", "IFD aps change"; tests/fuzz/sonet_reply_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_sonet_reply.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" sonet_reply 'sys/netwan/if_pfe_sonet*.cc sys/netpfe/stats/if_pfe_stat_optics.cc' "$@"
