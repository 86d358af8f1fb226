#!/bin/sh
# Runs the fuzz target of the unit requests of services-style devices
# (tests/fuzz/svc_unit_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_svc_unit.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" svc_unit 'sys/netpfe/if/if_pfe_svc_unit.cc sys/netpfe/if/if_pfe_svc_dev.cc sys/netpfe/if/if_pfe_svc_mod.cc sys/netpfe/if/if_pfe_services_chan.cc' "$@"
