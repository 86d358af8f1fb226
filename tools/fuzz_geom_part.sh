#!/bin/sh
# Fuzzes the partition-table codecs (boot record, extended chain, disklabel)
# with libFuzzer under ASan and UBSan.
# usage: tools/fuzz_geom_part.sh [seconds] [extra libFuzzer flags...]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
[ $# -gt 0 ] && shift
out=$top/build/fuzz_geom_part
mkdir -p "$out/corpus"
clang++ -m32 -std=gnu++20 -g -O1 -fsanitize=fuzzer,address,undefined \
	-fno-sanitize-recover=undefined -iquote "$top/sys" \
	"$top/tests/fuzz/geom_part_fuzz.cc" "$top/sys/geom/part/geom_mbr_table.cc" \
	"$top/sys/geom/part/geom_wlt_label.cc" -o "$out/geom_part_fuzz"
# As in fuzz_idl.sh: under QEMU's user-mode emulator the seeds go in as a
# file list and the fuzzer runs in batches.
run=
"$out/geom_part_fuzz" -runs=0 >/dev/null 2>&1 || run=qemu-i386
end=$(( $(date +%s) + secs ))
while [ "$(date +%s)" -lt "$end" ]; do
	seeds=$(ls "$top"/tests/fuzz/corpus/geom_part/* "$out"/corpus/* 2>/dev/null | tr '\n' ',')
	left=$(( end - $(date +%s) ))
	$run "$out/geom_part_fuzz" -max_total_time="$left" -max_len=16384 \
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
