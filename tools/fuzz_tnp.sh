#!/bin/sh
# Fuzzes what a board sends the routing engine (TNP frames, RDP segments,
# PFE IPC units) with libFuzzer under ASan and UBSan. The TNP, RDP and
# peer sources are built instrumented; the rest of the kernel's host
# objects come from the default build, which must exist.
# usage: tools/fuzz_tnp.sh [seconds] [extra libFuzzer flags...]
# FUZZ_TARGET names another target over the same sources (pfe_proxy: the
# peer proxy's receive side); its seeds are tests/fuzz/corpus/<target>.
set -e
target=${FUZZ_TARGET:-tnp}
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
[ $# -gt 0 ] && shift
build=$top/build/default
out=$top/build/fuzz_$target
mkdir -p "$out/corpus"
objs=$(find "$build/CMakeFiles/kern_host.dir" -name '*.o' | grep -v -e '/nettnp/' -e '/netpfe/')
clang++ -DKERN_HOST_EMULATED -D_KERNEL -m32 -std=gnu++20 -g -O1 -fno-strict-aliasing \
	-fno-common -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-iquote "$top/sys" -iquote "$build/mach/host" -iquote "$build/gen" -iquote "$top/lib" \
	"$top/tests/fuzz/${target}_fuzz.cc" "$top"/sys/nettnp/*.cc "$top"/sys/netpfe/*.cc $objs \
	/usr/lib/i386-linux-gnu/libz.a /usr/lib/i386-linux-gnu/libmd.a -lpthread -o "$out/${target}_fuzz"
exec "$top/tools/fuzz_run.sh" "$out/${target}_fuzz" "$top/tests/fuzz/corpus/$target" "$out/corpus" "$secs" "$@"
