#!/bin/sh
# Runs the fuzz target of PPPoE session input (tests/fuzz/pppoe_sess_fuzz.cc)
# with libFuzzer under ASan and UBSan; the sources below are built
# instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_pppoe_sess.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" pppoe_sess 'sys/netwan/if_pppoe_sess.cc sys/netwan/if_pppoe_ifl.cc sys/netwan/if_pppoe_idle.cc sys/netwan/if_spppsubr.cc sys/netinet/media/in_pppoe_hdr.cc' "$@"
