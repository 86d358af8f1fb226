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
exec "$top/tools/fuzz_run.sh" "$out/envelope_fuzz" "$top/tests/fuzz/corpus/envelope" "$out/corpus" "$secs" "$@"
