#!/bin/sh
# Runs the fuzz target of a services card's alarm messages
# (tests/fuzz/svc_alarm_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_svc_alarm.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" svc_alarm 'sys/netpfe/if/if_pfe_svc_mod.cc sys/netpfe/if/if_pfe_svc_dev.cc sys/netpfe/if/if_pfe_bulk.cc' "$@"
