#!/bin/sh
# Runs the fuzz target of the ATM control socket's writes (the daemon's
# OAM cells, ILMI messages and binds; tests/fuzz/atm_ctlsock_fuzz.cc) with
# libFuzzer under ASan and UBSan; the sources below are built instrumented
# (see tools/fuzz_kern.sh).
# usage: tools/fuzz_atm_ctlsock.sh [seconds] [libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" atm_ctlsock 'sys/netwan/atm/*.cc' "$@"
