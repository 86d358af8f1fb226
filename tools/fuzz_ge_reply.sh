#!/bin/sh
# Runs the fuzz target of the replies an Ethernet port's media driver takes
# (tests/fuzz/ge_reply_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ge_reply.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ge_reply 'sys/netl2/*.cc sys/netwan/if_pfe_sonet_stats.cc sys/netpfe/stats/if_pfe_stat_mac.cc sys/netpfe/stats/if_pfe_stat_optics.cc' "$@"
