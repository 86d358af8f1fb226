#!/bin/sh
# Fuzzes the envelope decoders (both forms) with libFuzzer under ASan and
# UBSan; with FUZZ_TARGET=peerrcv, a peer's receive-information decoders.
# usage: tools/fuzz_idl.sh [seconds] [extra libFuzzer flags...]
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
target=${FUZZ_TARGET:-envelope}
clang++ -m32 -std=gnu++20 -g -O1 -fsanitize=fuzzer,address,undefined \
	-fno-sanitize-recover=undefined \
	-iquote "$top/sys" -iquote "$gen" -iquote "$out/mach" \
	"$top/tests/fuzz/${target}_fuzz.cc" "$top/sys/idl/idl_cursor.cc" \
	"$gen"/idl/*_idl.cc -o "$out/${target}_fuzz"
found=$out/corpus
[ "$target" = envelope ] || found=$out/corpus_$target
mkdir -p "$found"
exec "$top/tools/fuzz_run.sh" "$out/${target}_fuzz" "$top/tests/fuzz/corpus/$target" "$found" "$secs" "$@"
