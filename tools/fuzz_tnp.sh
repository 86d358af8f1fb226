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
	/usr/lib/i386-linux-gnu/libz.a -lpthread -o "$out/${target}_fuzz"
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
