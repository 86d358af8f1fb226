#!/bin/sh
# Fuzzes the ELF image activator's checks (headers, brands, the load plan,
# segment layout, the interpreter through the exec file lookup) with
# libFuzzer under ASan and UBSan. The activator and exec sources are built
# instrumented; the rest of the kernel's host objects come from the
# default build, which must exist. Seeds: tests/fuzz/corpus/elf_exec.
# usage: tools/fuzz_elf_exec.sh [seconds] [extra libFuzzer flags...]
set -e
target=elf_exec
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
[ $# -gt 0 ] && shift
build=$top/build/default
out=$top/build/fuzz_$target
mkdir -p "$out/corpus"
objs=$(find "$build/CMakeFiles/kern_host.dir" -name '*.o' |
	grep -v -e '/sys/kern/imgact_elf' -e '/sys/kern/kern_exec\.cc')
clang++ -DKERN_HOST_EMULATED -D_KERNEL -m32 -std=gnu++20 -g -O1 -fno-strict-aliasing \
	-fno-common -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-iquote "$top/sys" -iquote "$build/mach/host" -iquote "$build/gen" -iquote "$top/lib" \
	"$top/tests/fuzz/${target}_fuzz.cc" "$top"/sys/kern/imgact_elf*.cc "$top/sys/kern/kern_exec.cc" \
	$objs /usr/lib/i386-linux-gnu/libz.a /usr/lib/i386-linux-gnu/libmd.a -lpthread \
	-o "$out/${target}_fuzz"
exec "$top/tools/fuzz_run.sh" "$out/${target}_fuzz" "$top/tests/fuzz/corpus/$target" "$out/corpus" "$secs" "$@"
