#!/bin/sh
# Fuzzes the envelope decoders (both forms) with libFuzzer under ASan and
# UBSan. usage: tools/fuzz_idl.sh [seconds] [extra libFuzzer flags...]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
[ $# -gt 0 ] && shift
out=$top/build/fuzz
gen=$out/gen
mkdir -p "$gen/idl" "$out/corpus"
for d in "$top"/sys/idl/*.idl; do
	python3 "$top/tools/idlgen/idlgen.py" "$gen/idl" "$d"
done
clang++ -m32 -std=gnu++20 -g -O1 -fsanitize=fuzzer,address,undefined \
	-fno-sanitize-recover=undefined \
	-iquote "$top/sys" -iquote "$gen" -iquote "$out/mach" \
	"$top/tests/fuzz/envelope_fuzz.cc" "$top/sys/idl/idl_cursor.cc" \
	"$gen"/idl/*_idl.cc -o "$out/envelope_fuzz"
# 32-bit programs run under QEMU's user-mode emulator where the machine's
# kernel cannot run them. There directory reads fail, so the seeds are
# handed over as a file list, and the sanitizer's allocator runs out of
# address space after some ten thousand inputs, so the fuzzer runs in
# batches that each start from the corpus grown so far.
run=
"$out/envelope_fuzz" -runs=0 >/dev/null 2>&1 || run=qemu-i386
end=$(( $(date +%s) + secs ))
while [ "$(date +%s)" -lt "$end" ]; do
	seeds=$(ls "$top"/tests/fuzz/corpus/envelope/* "$out"/corpus/* 2>/dev/null | tr '\n' ',')
	left=$(( end - $(date +%s) ))
	$run "$out/envelope_fuzz" -max_total_time="$left" -max_len=4096 \
		-runs="${FUZZ_BATCH:-10000}" -rss_limit_mb=2048 \
		-seed_inputs="${seeds%,}" "$@" "$out/corpus" >"$out/batch.log" 2>&1 &
	pid=$!
	# Under the emulator the fuzzer may not exit after its last input.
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
	[ -n "$run" ] || break
done
