#!/bin/sh
# Fuzzes the kernel linker's ELF module loader
# (tests/fuzz/link_elf_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_link_elf.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" link_elf 'sys/kern/linker/link_elf*.cc sys/kern/linker/kern_linker*.cc sys/i386/i386/elf_machdep.cc' "$@"
