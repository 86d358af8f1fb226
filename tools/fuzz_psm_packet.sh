#!/bin/sh
# Runs the fuzz target of the PS/2 mouse's byte stream
# (tests/fuzz/psm_packet_fuzz.cc) with libFuzzer under ASan and UBSan; the
# sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_psm_packet.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" psm_packet 'sys/dev/atkbdc/psm_packet.cc sys/dev/atkbdc/psm_decode.cc sys/dev/atkbdc/psm_model.cc sys/dev/atkbdc/psm_synaptics.cc' "$@"
