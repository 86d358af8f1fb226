#!/bin/sh
# Runs the fuzz target of the PS/2 mouse's identification against a mouse
# that answers anything (tests/fuzz/psm_probe_fuzz.cc) with libFuzzer under
# ASan and UBSan; the sources below are built instrumented (see
# tools/fuzz_kern.sh).
# usage: tools/fuzz_psm_probe.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" psm_probe 'sys/dev/atkbdc/atkbdc.cc sys/dev/atkbdc/psm_model.cc sys/dev/atkbdc/psm_synaptics.cc' "$@"
