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
set -e
target=${FUZZ_TARGET:-rtsock}
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
[ $# -gt 0 ] && shift
build=$top/build/default
out=$top/build/fuzz_$target
mkdir -p "$out/corpus"
objs=$(find "$build/CMakeFiles/kern_host.dir" -name '*.o' |
	grep -v -e '/netrtsock/' -e '/libifstate/' -e '/sys/net/rnh' -e '/sys/net/if_list\.')
clang++ -DKERN_HOST_EMULATED -D_KERNEL -m32 -std=gnu++20 -g -O1 -fno-strict-aliasing \
	-fno-common -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-iquote "$top/sys" -iquote "$build/mach/host" -iquote "$build/gen" -iquote "$top/lib" \
	"$top/tests/fuzz/${target}_fuzz.cc" "$top"/sys/netrtsock/*.cc "$top"/lib/libifstate/*.cc \
	"$top"/sys/net/rnh*.cc "$top"/sys/net/if_list.cc \
	$objs /usr/lib/i386-linux-gnu/libz.a /usr/lib/i386-linux-gnu/libmd.a -lpthread \
	-o "$out/${target}_fuzz"
exec "$top/tools/fuzz_run.sh" "$out/${target}_fuzz" "$top/tests/fuzz/corpus/$target" "$out/corpus" "$secs" "$@"
