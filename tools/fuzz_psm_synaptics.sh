#!/bin/sh
# Runs the fuzz target of the Synaptics touchpad's packets
# (tests/fuzz/psm_synaptics_fuzz.cc) with libFuzzer under ASan and UBSan;
# the sources below are built instrumented (see tools/fuzz_kern.sh).
# usage: tools/fuzz_psm_synaptics.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" psm_synaptics 'sys/dev/atkbdc/psm_synaptics.cc sys/dev/atkbdc/psm_packet.cc sys/dev/atkbdc/psm_decode.cc' "$@"
