#!/bin/sh
# Fuzzes what a daemon writes to a routing socket (framing, the permission
# test, TLV and IDR decoding, the family handlers, ifstate publication)
# with libFuzzer under ASan and UBSan. The routing-socket and ifstate
# sources, the next-hop kinds and the interface lists are built
# instrumented; the rest of the kernel's host objects
# come from the default build, which must exist. The seeds are
# tests/fuzz/corpus/rtsock (written by tests/fuzz/rtsock_seeds.cc).
# usage: tools/fuzz_rtsock.sh [seconds] [extra libFuzzer flags...]
# FUZZ_TARGET names another target over the same sources (rtsock_opt: the
# options and the filter installer); its seeds are tests/fuzz/corpus/<target>.
exec "$(dirname "$0")/fuzz_kern.sh" "${FUZZ_TARGET:-rtsock}" \
	'sys/netrtsock/*.cc sys/netflow/*.cc sys/ifjournal/*.cc sys/vlx/vlx_ratelimit.cc sys/vlx/index_bucket.cc sys/net/rnh/rnh*.cc sys/net/if_list.cc sys/net/cos/*.cc' "$@"
