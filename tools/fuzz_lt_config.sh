#!/bin/sh
# Runs the fuzz target of what logical-tunnel units read from outside (the
# lt header, the peer TLV, DLCI and VLAN data, the device's link address;
# tests/fuzz/lt_config_fuzz.cc) with libFuzzer under ASan and UBSan.
# usage: tools/fuzz_lt_config.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" lt_config 'sys/net/lt/if_lt_*.cc sys/netpfe/if/if_lt.cc' "$@"
