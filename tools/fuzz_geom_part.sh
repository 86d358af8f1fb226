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
exec "$top/tools/fuzz_run.sh" "$out/geom_part_fuzz" "$top/tests/fuzz/corpus/geom_part" "$out/corpus" "$secs" "$@"
