#!/bin/sh
# Fuzzes the generic-configuration store (requests in their decoded form,
# with dependencies and references between blobs, and the records they
# publish), its statistics requests and the engines' statistics answers
# with libFuzzer under ASan and UBSan. The routing-socket, ifstate and
# engine-side blob sources are built instrumented; the rest of the kernel's
# host objects come from the default build, which must exist. The seeds
# are tests/fuzz/corpus/gencfg.
# usage: tools/fuzz_gencfg.sh [seconds] [extra libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" gencfg \
    'sys/netrtsock/*.cc sys/ifjournal/*.cc sys/netpfe/families/pfe_gencfg.cc' "$@"
