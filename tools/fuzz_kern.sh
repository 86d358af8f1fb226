#!/bin/sh
# Builds a libFuzzer target over the kernel's host objects and runs it: the
# sources named are built instrumented (ASan and UBSan), the rest of the
# host objects come from the default build, which fuzz_host_objects.sh
# configures and brings up to date. The seeds
# are tests/fuzz/corpus/<target>; the per-target scripts call this.
# usage: tools/fuzz_kern.sh TARGET 'SOURCES...' [seconds] [libFuzzer flags...]
# (SOURCES relative to the top of the tree, shell patterns allowed.)
# FUZZ_UNTRACED names those of the SOURCES whose comparisons are not traced
# for the fuzzer's guidance (their edges still count, the sanitizers still
# check them): a loop that runs for each of a volume's clusters spends
# most of an input's time in the comparison hooks otherwise.
set -e
target=$1
top=$(cd "$(dirname "$0")/.." && pwd)
srcs=$(cd "$top" && echo $2)
shift 2
secs=${1:-600}
[ $# -gt 0 ] && shift
build=$top/build/default
"$top/tools/fuzz_host_objects.sh"
out=$top/build/fuzz_$target
mkdir -p "$out/corpus"
skip=$out/skip.txt
: >"$skip"
for s in $srcs; do
	echo "$build/CMakeFiles/kern_host.dir/$s.o" >>"$skip"
done
# The host objects that are live (fuzz_host_objects.sh lists them) but
# the instrumented ones.
objs=$(grep -v -x -F -f "$skip" "$build/fuzz_host_objects.txt")
untraced=$(cd "$top" && echo ${FUZZ_UNTRACED:-})
abs=
plain=
for s in $srcs; do
	# A pattern that matches no file stays as it is written.
	if [ ! -e "$top/$s" ]; then
		echo "fuzz_kern.sh: no source matches $s" >&2
		exit 2
	fi
	case " $untraced " in
	*" $s "*) plain="$plain $top/$s" ;;
	*) abs="$abs $top/$s" ;;
	esac
done
. "$top/tools/fuzzobj.sh"
flags="-DKERN_HOST_EMULATED -D_KERNEL -m32 -std=gnu++20 -g -O1
	-fno-strict-aliasing -fno-common -fsanitize=fuzzer-no-link,address,undefined
	-fno-sanitize-recover=undefined -iquote $top/sys -iquote $build/mach/host
	-iquote $build/gen -iquote $top/lib"
untraced_objs=
if [ -n "$plain" ]; then
	fuzz_objects "$out/obj_untraced" "$flags -fno-sanitize-coverage=trace-cmp" $plain
	untraced_objs=$fuzzobjs
fi
fuzz_objects "$out/obj" "$flags" "$top/tests/fuzz/${target}_fuzz.cc" $abs
fuzzobjs="$fuzzobjs $untraced_objs"
# Each target links the whole host object library: gold does that in less
# than half the CPU time of the default linker, and lld in about three
# quarters of gold's, over some 170 targets a run.
ld=
if command -v ld.lld >/dev/null 2>&1; then
	ld=-fuse-ld=lld
elif command -v ld.gold >/dev/null 2>&1; then
	ld=-fuse-ld=gold
fi
clang++ -m32 $ld -fsanitize=fuzzer,address,undefined $fuzzobjs \
	$objs /usr/lib/i386-linux-gnu/libz.a /usr/lib/i386-linux-gnu/libmd.a \
	/usr/lib/i386-linux-gnu/libcrypto.a -lpthread \
	-o "$out/${target}_fuzz"
exec "$top/tools/fuzz_run.sh" "$out/${target}_fuzz" "$top/tests/fuzz/corpus/$target" "$out/corpus" "$secs" "$@"
