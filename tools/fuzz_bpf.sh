#!/bin/sh
# Fuzzes the BPF validator and interpreter with libFuzzer under ASan and
# UBSan, against libpcap's interpreter (Debian's libpcap-dev:i386) on every
# program both validators accept. The machine's source is built
# instrumented; it needs the default build's generated headers, which
# fuzz_host_objects.sh makes.
# usage: tools/fuzz_bpf.sh [seconds] [extra libFuzzer flags...]
set -e
target=bpf
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
[ $# -gt 0 ] && shift
build=$top/build/default
"$top/tools/fuzz_host_objects.sh"
out=$top/build/fuzz_$target
mkdir -p "$out/corpus"
clang++ -DKERN_HOST_EMULATED -D_KERNEL -m32 -std=gnu++20 -g -O1 -fno-strict-aliasing \
	-fno-common -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-iquote "$top/sys" -iquote "$build/mach/host" -iquote "$build/gen" \
	"$top/tests/fuzz/${target}_fuzz.cc" "$top/sys/net/bpf/bpf_filter.cc" \
	/usr/lib/i386-linux-gnu/libpcap.a -o "$out/${target}_fuzz"
exec "$top/tools/fuzz_run.sh" "$out/${target}_fuzz" "$top/tests/fuzz/corpus/$target" "$out/corpus" "$secs" "$@"
