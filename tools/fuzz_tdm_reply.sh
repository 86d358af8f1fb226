#!/bin/sh
# Runs the fuzz target of what the PICs send the time-division media's
# records (SONET info, received trace and APS change; DS1 info and alarms;
# EIA-530 info and alarms; a controller's media dispatch; a POS port's
# replies; the T1/E1, T3/E3 and NxDS0 modules' own drivers;
# tests/fuzz/tdm_reply_fuzz.cc) with libFuzzer
# under ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_tdm_reply.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" tdm_reply 'sys/netwan/if_pfe_sonet*.cc sys/netwan/if_chan*.cc sys/netwan/if_tdm*.cc sys/netwan/if_serial*.cc sys/netwan/if_ctlr*.cc sys/netwan/if_media*.cc sys/netwan/if_pfe_pos.cc sys/netpfe/if/if_pfe_bulk.cc sys/netpfe/stats/if_pfe_stat_optics.cc' "$@"
