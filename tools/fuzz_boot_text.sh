#!/bin/sh
# Fuzzes the "#!" line and the loader's environment
# (tests/fuzz/boot_text_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_boot_text.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" boot_text 'sys/kern/exec/imgact_shell.cc sys/kern/kern_environment.cc sys/kern/exec/kern_exec_args.cc' "$@"
