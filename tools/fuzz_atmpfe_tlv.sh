#!/bin/sh
# Runs the fuzz target of what "at-" devices take from outside (ATM options,
# VPI tables, RED profiles, line-layer TLVs, engine replies and alarms;
# tests/fuzz/atmpfe_tlv_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atmpfe_tlv.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atmpfe_tlv 'sys/netwan/atmpfe/*.cc sys/netwan/atm/*.cc sys/netwan/if_pfe_sonet*.cc sys/netwan/if_media_set.cc sys/netwan/if_tdm*.cc' "$@"
