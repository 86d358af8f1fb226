#!/bin/sh
# Runs the fuzz target of the ISDN channels' option TLVs, the engine's
# alarm and "ISDN get info" messages and the D-channel input
# (tests/fuzz/isdn_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_isdn.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" isdn 'sys/netwan/isdn/*.cc sys/netwan/if_tdm_opts.cc sys/netwan/if_tdm_reply.cc' "$@"
