#!/bin/sh
# Fuzzes the GUID partition table codec with libFuzzer under ASan and UBSan.
# usage: tools/fuzz_geom_gpt.sh [seconds] [extra libFuzzer flags...]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
[ $# -gt 0 ] && shift
out=$top/build/fuzz_geom_gpt
mkdir -p "$out/corpus"
clang++ -m32 -std=gnu++20 -g -O1 -fsanitize=fuzzer,address,undefined \
	-fno-sanitize-recover=undefined -iquote "$top/sys" \
	"$top/tests/fuzz/geom_gpt_fuzz.cc" "$top/sys/geom/part/geom_gpt_table.cc" \
	-o "$out/geom_gpt_fuzz"
exec "$top/tools/fuzz_run.sh" "$out/geom_gpt_fuzz" "$top/tests/fuzz/corpus/geom_gpt" "$out/corpus" "$secs" "$@"
