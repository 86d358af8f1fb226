#!/bin/sh
# Runs the fuzz target of board and product identification
# (tests/fuzz/board_ident_fuzz.cc: the SMBIOS strings, the BIOS-area
# signatures, the chassis EEPROM image) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_board_ident.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" board_ident 'sys/i386/i386/bios_parse.cc sys/vlx/vlx_re_ident.cc sys/vlx/vlx_cmos.cc sys/vlx/vlx_prodinfo*.cc sys/vlx/vlx_re.cc sys/vlx/vlx_mcluster.cc' "$@"
