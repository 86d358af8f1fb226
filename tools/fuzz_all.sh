#!/bin/sh
# Builds and runs every fuzz target (each row of tools/fuzz_targets.txt,
# through tools/fuzz.py), several
# at a time, then prints per target the executions, the seconds, the
# processes, the rate, the coverage and the result (clean, crash, leak,
# time-out, out of memory, or failed to build or start), and writes the
# same table to build/fuzz_all/table.txt. UBSan prints the stack of every
# report. Each run's whole output is build/fuzz_all/<target>.log (and
# <target>.more.log for a second round).
# usage: tools/fuzz_all.sh [seconds per target] [parallel runs] [target...]
# (defaults: 600 seconds, 4 at a time, every target).
#
# With FUZZ_RUNS=N a target also stops after N executions, whichever comes
# first, and the seconds are a share of a budget: the time the fast targets
# leave goes to the slow ones. The campaign may take FUZZ_BUDGET seconds
# (by default seconds x targets / parallel runs, what the first round takes
# when every target uses its whole share). A target that ended its share
# clean short of N executions goes on in a second round, one target after
# another, the one that needs least time first: as many fuzzer processes
# as the parallel count over its corpus (tools/fuzz_run.sh, FUZZ_PROCS),
# for twice the time its last rate says the rest takes, at most what the
# budget has left, and again while it is short and time is left. Exits 1
# when any target did not end clean, or, with FUZZ_RUNS, short of N
# executions.
#
# With FUZZ_CONTINUE=1 a campaign that was stopped goes on where it was:
# the logs, statuses and corpora in build/fuzz_all stay, a target whose
# first round ended is not run again in this one, and the second round
# counts the executions every earlier run logged. A run cut off in the
# middle left no status: its executions are not counted (its corpus
# stays) and it runs again.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/build/fuzz_all

# One run: its script builds the target and fuzzes it; the status and the
# seconds it took are kept beside the log. usage: run_one TARGET SECONDS
# SUFFIX [runs]
run_one() {
	t=$1
	start=$(date +%s)
	st=0
	"$top/tools/fuzz.py" "$t" "$2" -print_final_stats=1 ${4:+-runs=$4} \
		>"$out/$t$3.log" 2>&1 || st=$?
	echo "$st $(($(date +%s) - start))" >"$out/$t$3.status"
}

# The first round's runs are started by xargs, which starts the next as
# soon as one ends (the first round of the CI's run is some 170 builds of
# about a second each).
if [ "${1:-}" = --run-one ]; then
	shift
	run_one "$@"
	exit 0
fi

secs=${1:-600}
jobs=${2:-4}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
mkdir -p "$out"
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export UBSAN_OPTIONS
begin=$(date +%s)

all=$("$top/tools/fuzz.py" --list)
targets=${*:-$all}
count=$(echo $targets | wc -w)
budget=${FUZZ_BUDGET:-$((secs * count / jobs))}

# Executions: libFuzzer's final statistics, summed over the processes, the
# batches of an emulated run and the rounds.
execs_of() {
	cat "$out/$1.log" "$out/$1.more.log" 2>/dev/null |
		awk '/^stat::number_of_executed_units/ {n += $NF} END {print n + 0}'
}

# The result of a target's rounds: the worst that any log shows.
result_of() {
	logs=$(ls "$out/$1.log" "$out/$1.more.log" 2>/dev/null || true)
	# shellcheck disable=SC2086
	if grep -q 'ERROR: LeakSanitizer' $logs; then
		echo leak
	elif grep -q 'ERROR: libFuzzer: timeout' $logs; then
		echo time-out
	elif grep -q 'ERROR: libFuzzer: out-of-memory' $logs; then
		echo "out of memory"
	elif grep -q 'Test unit written' $logs; then
		echo "crash: $(grep -h -o 'Test unit written to .*' $logs | tail -1 | sed 's/Test unit written to //')"
	elif [ "$(execs_of "$1")" -eq 0 ]; then
		echo "did not run (see $out/$1.log)"
	elif [ "$2" -ne 0 ]; then
		echo "exit $2"
	else
		echo clean
	fi
}

for t in $targets; do
	if ! printf '%s\n' $all | grep -q -x -F "$t"; then
		echo "no target $t in tools/fuzz_targets.txt" >&2
		exit 2
	fi
done
"$top/tools/fuzz_host_objects.sh"
export FUZZ_HOST_OBJECTS_READY=1
rm -f "$out"/*.run.log "$out"/*.run.status
[ "${FUZZ_CONTINUE:-}" = 1 ] || rm -f "$out"/*.status "$out"/*.more.log "$out"/*.procs
# The first round: every target whose first round has not ended (in a
# continued campaign, the rest).
first=
for t in $targets; do
	[ -f "$out/$t.status" ] || first="$first $t"
done
# shellcheck disable=SC2086
[ -z "$first" ] || printf '%s\n' $first |
	xargs -P "$jobs" -I @ "$top/tools/fuzz_all.sh" --run-one @ "$secs" "" ${FUZZ_RUNS:+"$FUZZ_RUNS"}

# The second round: the clean targets short of their count, the one that
# needs least time first, each in as many processes as the parallel count,
# run again while it is short and the budget has time left. A rate falls
# as the corpus grows longer inputs: each run is given twice the time the
# last rate asks for.
if [ -n "${FUZZ_RUNS:-}" ]; then
	short=
	for t in $targets; do
		set -- $(cat "$out/$t.status" 2>/dev/null || echo "1 0")
		n=$(execs_of "$t")
		if [ "$(result_of "$t" "$1")" = clean ] && [ "$n" -lt "$FUZZ_RUNS" ]; then
			took=$(($2 > 0 ? $2 : 1))
			short="$short$(((FUZZ_RUNS - n) * took / (n * jobs) + 1)) $t
"
		fi
	done
	for t in $(printf '%s' "$short" | sort -n | awk '{print $2}'); do
		set -- $(cat "$out/$t.status")
		last_n=$(execs_of "$t") last_took=$(($2 > 0 ? $2 : 1)) last_procs=1
		while [ "$(execs_of "$t")" -lt "$FUZZ_RUNS" ] && [ "$last_n" -gt 0 ]; do
			left=$((begin + budget - $(date +%s)))
			# Too little left for a build and a run.
			[ "$left" -lt 30 ] && break
			rest=$((FUZZ_RUNS - $(execs_of "$t")))
			bound=$((rest * last_took * last_procs / (last_n * jobs) * 2 + 60))
			[ "$bound" -gt "$left" ] && bound=$left
			FUZZ_PROCS=$jobs run_one "$t" "$bound" .run "$rest"
			cat "$out/$t.run.log" >>"$out/$t.more.log"
			set -- $(cat "$out/$t.run.status")
			rst=$1 rtook=$2
			set -- $(cat "$out/$t.more.status" 2>/dev/null || echo "0 0")
			[ "$rst" -ne 0 ] && set -- "$rst" "$2"
			echo "$1 $(($2 + rtook))" >"$out/$t.more.status"
			echo "$jobs" >"$out/$t.procs"
			last_n=$(awk '/^stat::number_of_executed_units/ {n += $NF} END {print n + 0}' \
				"$out/$t.run.log")
			last_took=$((rtook > 0 ? rtook : 1)) last_procs=$jobs
			rm -f "$out/$t.run.log" "$out/$t.run.status"
			[ "$(result_of "$t" "$1")" = clean ] || break
		done
	done
fi

# Coverage: the last count printed; seconds and rate over both rounds.
bad=0
table=$out/table.txt
printf '%-18s %12s %8s %5s %8s %6s  %s\n' target executions seconds procs "exec/s" cov result \
	>"$table"
for t in $targets; do
	set -- $(cat "$out/$t.status" 2>/dev/null || echo "1 0")
	st=$1 took=$2
	procs=1
	if [ -f "$out/$t.more.status" ]; then
		set -- $(cat "$out/$t.more.status")
		[ "$1" -ne 0 ] && st=$1
		took=$((took + $2))
		procs=$(cat "$out/$t.procs" 2>/dev/null || echo 1)
	fi
	execs=$(execs_of "$t")
	cov=$(cat "$out/$t.log" "$out/$t.more.log" 2>/dev/null | grep -o 'cov: [0-9]*' | tail -1 |
		awk '{print $2}')
	rate=0
	[ "$took" -gt 0 ] && rate=$((execs / took))
	result=$(result_of "$t" "$st")
	if [ "$result" = clean ] && [ -n "${FUZZ_RUNS:-}" ] && [ "$execs" -lt "$FUZZ_RUNS" ]; then
		result="clean, short of $FUZZ_RUNS"
	fi
	[ "$result" = clean ] || bad=1
	printf '%-18s %12s %8s %5s %8s %6s  %s\n' "$t" "$execs" "$took" "$procs" "$rate" \
		"${cov:-?}" "$result" >>"$table"
done
cat "$table"
echo "campaign: $(($(date +%s) - begin)) s of a budget of $budget s, $jobs at a time"
exit $bad
