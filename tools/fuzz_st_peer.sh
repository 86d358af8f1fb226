#!/bin/sh
# Fuzzes the peer route requests of st units (the gateway naming the
# circuit, the peer, the route type, the operation) with libFuzzer under
# ASan and UBSan. The st binding and the circuit layer are built
# instrumented; the rest of the kernel's host objects come from the
# default build. The seeds are tests/fuzz/corpus/st_peer.
# usage: tools/fuzz_st_peer.sh [seconds] [extra libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" st_peer 'sys/netinet/media/in_st.cc sys/net/if_vc.cc' "$@"
