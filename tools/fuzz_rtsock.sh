#!/bin/sh
# Fuzzes what a daemon writes to a routing socket (framing, the permission
# test, TLV and IDR decoding, the family handlers, ifstate publication)
# with libFuzzer under ASan and UBSan. The routing-socket and ifstate
# sources, the next-hop kinds and the interface lists are built
# instrumented; the rest of the kernel's host objects
# come from the default build, which must exist. The seeds are
# tests/fuzz/corpus/rtsock (written by tests/fuzz/rtsock_seeds.cc).
# usage: tools/fuzz_rtsock.sh [seconds] [extra libFuzzer flags...]
set -e
target=rtsock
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
# As in fuzz_idl.sh: under QEMU's user-mode emulator the seeds go in as a
# file list and the fuzzer runs in batches.
run=
"$out/${target}_fuzz" -runs=0 >/dev/null 2>&1 || run=qemu-i386
end=$(( $(date +%s) + secs ))
while [ "$(date +%s)" -lt "$end" ]; do
	seeds=$(ls "$top"/tests/fuzz/corpus/$target/* "$out"/corpus/* 2>/dev/null | tr '\n' ',')
	left=$(( end - $(date +%s) ))
	$run "$out/${target}_fuzz" -max_total_time="$left" -max_len=4096 \
		-runs="${FUZZ_BATCH:-10000}" -rss_limit_mb=2048 \
		-seed_inputs="${seeds%,}" "$@" "$out/corpus" >"$out/batch.log" 2>&1 &
	pid=$!
	while kill -0 "$pid" 2>/dev/null; do
		if grep -q '^Done \|Test unit written' "$out/batch.log"; then
			sleep 1
			kill -9 "$pid" 2>/dev/null || true
			break
		fi
		sleep 1
	done
	wait "$pid" 2>/dev/null || true
	cat "$out/batch.log"
	grep -q 'Test unit written' "$out/batch.log" && exit 1
	[ -n "$run" ] || break
done
