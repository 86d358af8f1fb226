#!/bin/sh
# Runs a libFuzzer program for a while over its seeds and the corpus it has
# grown; tools/fuzz.py builds the programs and calls this.
# usage: tools/fuzz_run.sh PROGRAM SEEDS CORPUS SECONDS [libFuzzer flags...]
# Exits 1 when the fuzzer wrote a crashing input.
#
# Where the machine runs 32-bit programs, the fuzzer runs once, for the
# whole time, on the corpus and seed directories. Elsewhere (or with
# FUZZ_EMULATOR=1) it runs under QEMU's user-mode emulator, where directory
# reads fail, so the seeds are handed over as a file list, and the
# sanitizer's allocator runs out of address space after some ten thousand
# inputs, so the fuzzer runs in batches of FUZZ_BATCH inputs, each starting
# from the corpus grown so far. The machine is found unable to run the
# program when the probe run (-runs=0) cannot be executed at all (exec
# format error); a probe that starts and fails is reported as a failure.
#
# FUZZ_PROCS=N (native only) runs N fuzzer processes side by side over the
# same corpus, a count of runs asked for shared among them; their logs are
# kept one after another in the program's log.
set -e
prog=$1 seeds=$2 corpus=$3 secs=$4
shift 4
mkdir -p "$corpus"
out=$(cd "$corpus/.." && pwd)
# One log a program, in its folder.
log=$out/$(basename "$prog").log
run=
if [ "${FUZZ_EMULATOR:-0}" = 1 ]; then
	run=qemu-i386
else
	probe=0
	"$prog" -runs=0 >"$log" 2>&1 || probe=$?
	if [ "$probe" -ne 0 ]; then
		# The shell says why it could not start the program: a 32-bit
		# program on a kernel without 32-bit support is no program of
		# its to run.
		if [ "$probe" -eq 126 ] && grep -qi 'exec format error\|cannot execute binary' "$log"; then
			run=qemu-i386
		else
			echo "fuzz_run.sh: $prog failed its probe run (-runs=0, status $probe):" >&2
			cat "$log" >&2
			exit "$probe"
		fi
	fi
fi
procs=${FUZZ_PROCS:-1}
if [ -z "$run" ] && [ "$procs" -le 1 ]; then
	status=0
	"$prog" -max_total_time="$secs" -max_len=4096 -rss_limit_mb=2048 \
		-artifact_prefix="$out/" "$@" \
		"$corpus" "$seeds" >"$log" 2>&1 || status=$?
	cat "$log"
	if grep -q 'Test unit written' "$log"; then
		exit 1
	fi
	exit "$status"
fi
if [ -z "$run" ]; then
	# The flags but a count of runs, which is shared out.
	runs= flags=
	for a in "$@"; do
		case $a in
		-runs=*) runs=${a#-runs=} ;;
		*) flags="$flags $a" ;;
		esac
	done
	status=0
	pids=
	i=1
	while [ "$i" -le "$procs" ]; do
		share=
		[ -n "$runs" ] && share=-runs=$(( (runs + procs - i) / procs ))
		# shellcheck disable=SC2086
		"$prog" -max_total_time="$secs" -max_len=4096 -rss_limit_mb=2048 \
			-artifact_prefix="$out/" $flags $share \
			"$corpus" "$seeds" >"$log.$i" 2>&1 &
		pids="$pids $!"
		i=$((i + 1))
	done
	for p in $pids; do
		wait "$p" || status=$?
	done
	i=1
	: >"$log"
	while [ "$i" -le "$procs" ]; do
		cat "$log.$i" >>"$log"
		rm -f "$log.$i"
		i=$((i + 1))
	done
	cat "$log"
	if grep -q 'Test unit written' "$log"; then
		exit 1
	fi
	exit "$status"
fi
# A count of runs asked for (-runs=N, as FUZZ_RUNS gives it) is one batch
# of that many, however long the time.
once=0
for a in "$@"; do
	case $a in -runs=*) once=1 ;; esac
done
end=$(( $(date +%s) + secs ))
while [ "$(date +%s)" -lt "$end" ]; do
	list=$(ls "$seeds"/* "$corpus"/* 2>/dev/null | tr '\n' ',')
	left=$(( end - $(date +%s) ))
	$run "$prog" -max_total_time="$left" -max_len=4096 \
		-runs="${FUZZ_BATCH:-10000}" -rss_limit_mb=2048 -artifact_prefix="$out/" \
		-seed_inputs="${list%,}" "$@" "$corpus" >"$log" 2>&1 &
	pid=$!
	# Under the emulator the fuzzer may not exit after its last input.
	while kill -0 "$pid" 2>/dev/null; do
		if grep -q '^Done \|Test unit written' "$log"; then
			sleep 1
			kill -9 "$pid" 2>/dev/null || true
			break
		fi
		sleep 1
	done
	wait "$pid" 2>/dev/null || true
	cat "$log"
	if grep -q 'Test unit written' "$log"; then
		exit 1
	fi
	[ "$once" = 1 ] && break
done
# The last batch was clean.
exit 0
