#!/bin/sh
# Fuzzes the envelope decoders (both forms) with libFuzzer under ASan and
# UBSan; with FUZZ_TARGET=peerrcv, a peer's receive-information decoders.
# usage: tools/fuzz_idl.sh [seconds] [extra libFuzzer flags...]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
[ $# -gt 0 ] && shift
out=$top/build/fuzz
target=${FUZZ_TARGET:-envelope}
# Each target generates its own copy: fuzz_all.sh builds them side by side.
gen=$out/gen_$target
mkdir -p "$gen/idl" "$out/corpus"
for d in "$top"/sys/idl/*.idl; do
	python3 "$top/tools/idlgen/idlgen.py" "$gen/idl" "$d"
done
. "$top/tools/fuzzobj.sh"
fuzz_objects "$gen/obj" "-m32 -std=gnu++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined
	-fno-sanitize-recover=undefined -iquote $top/sys -iquote $gen -iquote $out/mach" \
	"$top/tests/fuzz/${target}_fuzz.cc" "$top/sys/idl/idl_cursor.cc" "$gen"/idl/*_idl.cc
clang++ -m32 -fsanitize=fuzzer,address,undefined $fuzzobjs -o "$out/${target}_fuzz"
found=$out/corpus
[ "$target" = envelope ] || found=$out/corpus_$target
mkdir -p "$found"
exec "$top/tools/fuzz_run.sh" "$out/${target}_fuzz" "$top/tests/fuzz/corpus/$target" "$found" "$secs" "$@"
