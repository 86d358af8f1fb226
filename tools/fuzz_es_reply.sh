#!/bin/sh
# Runs the fuzz target of an encryption-services card's answers to the
# device and SA statistics questions (tests/fuzz/es_reply_fuzz.cc) with
# libFuzzer under ASan and UBSan; the sources below are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_es_reply.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" es_reply 'sys/netpfe/families/if_pfe_es_stat.cc sys/netpfe/families/if_pfe_es_dev.cc sys/netpfe/families/if_pfe_es_pkcs.cc' "$@"
