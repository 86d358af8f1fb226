#!/bin/sh
# Builds and runs every fuzz target (each tools/fuzz_<target>.sh), a given
# time each, several at a time, then prints per target the executions,
# the rate, the coverage and the result (clean, crash, leak, time-out,
# out of memory, or failed to build or start). UBSan prints the stack of
# every report. Each run's whole output is build/fuzz_all/<target>.log.
# usage: tools/fuzz_all.sh [seconds per target] [parallel runs] [target...]
# (defaults: 600 seconds, 4 at a time, every target). With FUZZ_RUNS=N a
# target also stops after N executions, whichever comes first. Exits 1
# when any target did not end clean.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
jobs=${2:-4}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
out=$top/build/fuzz_all
mkdir -p "$out"
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export UBSAN_OPTIONS

targets=$*
if [ -z "$targets" ]; then
	for s in "$top"/tools/fuzz_*.sh; do
		t=$(basename "$s" .sh)
		t=${t#fuzz_}
		case $t in
		all | kern | run | host_objects) ;;
		*) targets="$targets $t" ;;
		esac
	done
fi

# One run: its script builds the target and fuzzes it; the status is kept
# beside the log.
run_one() {
	t=$1
	start=$(date +%s)
	st=0
	"$top/tools/fuzz_$t.sh" "$secs" -print_final_stats=1 ${FUZZ_RUNS:+-runs=$FUZZ_RUNS} \
		>"$out/$t.log" 2>&1 || st=$?
	echo "$st $(( $(date +%s) - start ))" >"$out/$t.status"
}

for t in $targets; do
	if [ ! -x "$top/tools/fuzz_$t.sh" ]; then
		echo "no script tools/fuzz_$t.sh" >&2
		exit 2
	fi
done
"$top/tools/fuzz_host_objects.sh"
export FUZZ_HOST_OBJECTS_READY=1
rm -f "$out"/*.status
started=0
for t in $targets; do
	# A slot is free when fewer runs have started than have ended plus
	# the parallel count.
	while [ $((started - $(ls "$out" | grep -c '\.status$' || true))) -ge "$jobs" ]; do
		sleep 2
	done
	run_one "$t" &
	started=$((started + 1))
done
wait

# Executions: libFuzzer's final statistics (summed over the batches of an
# emulated run); coverage: the last count it printed.
bad=0
printf '%-14s %14s %10s %8s  %s\n' target executions "exec/s" cov result
for t in $targets; do
	log=$out/$t.log
	set -- $(cat "$out/$t.status" 2>/dev/null || echo "1 0")
	st=$1 took=$2
	execs=$(awk '/^stat::number_of_executed_units/ {n += $NF} END {print n + 0}' "$log")
	cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
	rate=0
	[ "$took" -gt 0 ] && rate=$((execs / took))
	if grep -q 'ERROR: LeakSanitizer' "$log"; then
		result=leak
	elif grep -q 'ERROR: libFuzzer: timeout' "$log"; then
		result=time-out
	elif grep -q 'ERROR: libFuzzer: out-of-memory' "$log"; then
		result="out of memory"
	elif grep -q 'Test unit written' "$log"; then
		result="crash: $(grep -o 'Test unit written to .*' "$log" | tail -1 | sed 's/Test unit written to //')"
	elif [ "$execs" -eq 0 ]; then
		result="did not run (see $log)"
	elif [ "$st" -ne 0 ]; then
		result="exit $st"
	else
		result=clean
	fi
	[ "$result" = clean ] || bad=1
	printf '%-14s %14s %10s %8s  %s\n' "$t" "$execs" "$rate" "${cov:-?}" "$result"
done
exit $bad
