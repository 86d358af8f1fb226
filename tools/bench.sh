#!/bin/sh
# Builds and runs every benchmark of bench/ (host programs and guest
# programs), prints one table with each figure's ratio to its same-run
# reference and writes it as JSON (build/default/bench/results.json, or
# --json FILE). Run by hand; never part of the tests. Arguments go to
# tools/bench.py (-k NAME runs only the benchmarks whose name holds NAME);
# bench/inet/inet_bench.py runs after it unless -k names something else.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ -d build/default ] || cmake --preset default >/dev/null
cmake --build --preset default --target benchmarks kernel kernel-selftest loader upipebench usockbench uifaddr >/dev/null
status=0
python3 tools/bench.py "$@" || status=$?
# IPv4 on the wire against Linux guests: its own table (-k picks it by
# "inet" as the others by name).
case " $* " in
*" -k "*) case " $* " in *" -k inet"*) ;; *) exit $status ;; esac ;;
esac
python3 bench/inet/inet_bench.py || status=$?
exit $status
