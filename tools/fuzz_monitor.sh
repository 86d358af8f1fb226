#!/bin/sh
# Fuzzes passive monitoring (the monitor and monitoring-state messages of
# the routing socket, and the engines' type-19 messages) with libFuzzer
# under ASan and UBSan. The routing-socket, ifstate and monitoring sources
# are built instrumented; the rest of the kernel's host objects come from
# the default build, which must exist. The seeds are
# tests/fuzz/corpus/monitor (written by tests/fuzz/mkmonitor_seeds.py).
# usage: tools/fuzz_monitor.sh [seconds] [extra libFuzzer flags...]
exec "$(dirname "$0")/fuzz_kern.sh" monitor \
	'sys/netrtsock/*.cc sys/ifjournal/*.cc sys/netpfe/families/pfe_monitor.cc' "$@"
