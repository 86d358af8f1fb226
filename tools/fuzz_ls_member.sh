#!/bin/sh
# Runs the fuzz target of packets member-link devices hand up
# (tests/fuzz/ls_member_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_ls_member.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" ls_member 'sys/netwan/ls/ls_member_input.cc sys/netwan/ls/ls_input.cc' "$@"
