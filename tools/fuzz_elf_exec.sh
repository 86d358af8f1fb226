#!/bin/sh
# Fuzzes the ELF image activator's checks (headers, brands, the load plan,
# segment layout, the interpreter through the exec file lookup) with
# libFuzzer under ASan and UBSan. The activator and exec sources are built
# instrumented; the rest of the kernel's host objects come from the
# default build, which must exist. Seeds: tests/fuzz/corpus/elf_exec.
# usage: tools/fuzz_elf_exec.sh [seconds] [extra libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" elf_exec 'sys/kern/exec/imgact_elf*.cc sys/kern/exec/kern_exec.cc' "$@"
