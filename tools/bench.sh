#!/bin/sh
# Builds and runs every benchmark of bench/ (host programs and guest
# programs), prints one table with each figure's ratio to its same-run
# reference and writes it as JSON (build/default/bench/results.json, or
# --json FILE). Run by hand; never part of the tests. Arguments go to
# tools/bench.py (-k NAME runs only the benchmarks whose name holds NAME);
# bench/inet/inet_bench.py and udp_bench.py run after it unless -k names
# something else.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ -d build/default ] || cmake --preset default >/dev/null
cmake --build --preset default --target benchmarks kernel kernel-selftest loader upipebench usockbench uifaddr udpperf >/dev/null
status=0
python3 tools/bench.py "$@" || status=$?
# IPv4 and UDP on the wire against Linux guests: tables of their own (-k
# picks them by "inet" or "udp" as the others by name).
case " $* " in
*" -k "*) case " $* " in *" -k inet"*) ;; *) inet=no ;; esac
	case " $* " in *" -k udp"*) ;; *) udp=no ;; esac ;;
esac
[ "${inet:-}" = no ] || python3 bench/inet/inet_bench.py || status=$?
[ "${udp:-}" = no ] || python3 bench/inet/udp_bench.py || status=$?
exit $status
