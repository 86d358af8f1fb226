#!/bin/bash
# Installs every package, builds everything and runs every test: host tests
# (GoogleTest), system tests (the kernel booted in QEMU), and the sanitizer
# set: twins of some host test programs whose kernel code is built with
# AddressSanitizer and UndefinedBehaviorSanitizer (label "sanitize": see
# tests/host/CMakeLists.txt); and, without arguments, every fuzz program of
# tools/fuzz_targets.txt built and run once over its seeds (tools/fuzz_all.sh,
# after the host tests).
# Arguments go to every ctest run (for example -R name). KERN_NO_ASAN=1
# leaves out the sanitizer set; KERN_SYSTEM_SHARES=N runs the system tests
# with N shares (ctest -j N) instead of three for each CPU and one more
# (four on two CPUs or fewer).
# Each stage's wall-clock and CPU time is printed at the end and kept in
# build/test-times.txt. Each test stage's CTest log is kept as
# Testing/Temporary/LastTest-STAGE.log of the build (the next stage's run
# would overwrite LastTest.log), and the end of each failed test's output
# is printed after the times.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# Every emulator reads its console input from /dev/null. Where that has
# become a regular file, whatever any program discards lands there and
# reaches the kernels' consoles as typed input: stop with the reason.
if [ ! -c /dev/null ]; then
    echo "test.sh: /dev/null is not the null device (recreate it: mknod -m 666 /dev/null c 1 3)" >&2
    exit 1
fi
jobs=$(nproc)
times_file=build/test-times.txt
summary=""
status=0

# Seconds of CPU used so far by this shell's finished children. The times
# builtin runs in this shell (a command substitution would ask a subshell).
cpu_file=$(mktemp)
child_cpu() {
    times > "$cpu_file"
    awk 'NR == 2 {
        n = split($0, f, " "); s = 0
        for (i = 1; i <= n; i++) { split(f[i], p, "m"); s += p[1] * 60 + p[2] }
        print s }' "$cpu_file"
}

# stage NAME COMMAND...: runs the command, notes its times, remembers a failure.
stage() {
    local name=$1; shift
    local t0 c0 t1 c1 rc=0
    t0=$(date +%s.%N); child_cpu > "$cpu_file.0"; c0=$(cat "$cpu_file.0")
    echo "==== $name: $*"
    "$@" || rc=$?
    t1=$(date +%s.%N); child_cpu > "$cpu_file.1"; c1=$(cat "$cpu_file.1")
    local line
    line=$(awk -v n="$name" -v a="$t0" -v b="$t1" -v c="$c0" -v d="$c1" -v r="$rc" \
        'BEGIN { printf "%-14s %7.1f s wall %8.1f s CPU%s", n, b - a, d - c, (r ? "  FAILED" : "") }')
    summary="$summary$line
"
    if [ "$rc" -ne 0 ]; then
        status=1
        return 1
    fi
}

# CTest's logs of the last run: every test's output, and the failed tests.
ctest_logs=build/default/Testing/Temporary
failed_stages=""

# ctest_stage NAME ARGS...: a stage running ctest ARGS; its log and its
# list of failed tests are kept under the stage's name.
ctest_stage() {
    local name=$1; shift
    local rc=0
    rm -f "$ctest_logs/LastTestsFailed.log"
    stage "$name" ctest "$@" || rc=$?
    if [ -f "$ctest_logs/LastTest.log" ]; then
        cp "$ctest_logs/LastTest.log" "$ctest_logs/LastTest-$name.log"
    fi
    rm -f "$ctest_logs/LastTestsFailed-$name.log"
    if [ -s "$ctest_logs/LastTestsFailed.log" ]; then
        cp "$ctest_logs/LastTestsFailed.log" "$ctest_logs/LastTestsFailed-$name.log"
        failed_stages="$failed_stages $name"
    fi
    return "$rc"
}

# The last lines of each failed test's output in the stage's kept log
# (a failed system test's report ends with what went wrong).
failed_tails() {
    local name log
    for name in $failed_stages; do
        log=$ctest_logs/LastTest-$name.log
        echo "==== $name: failed tests (whole output in $log)"
        awk -v lines=40 '
            FILENAME == ARGV[1] { sub(/^[0-9]+:/, ""); failed[$0] = 1; next }
            /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); next }
            /^Output:$/ && (test in failed) { keep = 1; n = 0; getline; next }
            keep && /^<end of output>$/ {
                print "---- " test " (last " (n < lines ? n : lines) " lines)"
                for (i = (n > lines ? n - lines : 0); i < n; i++) print tail[i % lines]
                keep = 0; next }
            keep { tail[n % lines] = $0; n++ }
        ' "$ctest_logs/LastTestsFailed-$name.log" "$log" || true
    done
}

finish() {
    rm -f "$cpu_file" "$cpu_file.0" "$cpu_file.1"
    mkdir -p build
    {
        echo "tools/test.sh on $jobs CPUs ($(date -u +%Y-%m-%dT%H:%M:%SZ), load $(cut -d' ' -f1-3 /proc/loadavg))"
        [ -n "${runs:-}" ] && echo "$runs"
        printf "%s" "$summary"
    } > "$times_file"
    failed_tails
    echo "==== times"
    cat "$times_file"
    exit "$status"
}
trap finish EXIT

if [ "$(id -u)" -eq 0 ]; then
    stage set-up tools/setup.sh || exit
else
    stage set-up sudo tools/setup.sh || exit
fi
twins=ON
if [ "${KERN_NO_ASAN:-0}" = 1 ]; then
    twins=OFF
fi
stage configure cmake --preset default -DKERN_SANITIZE_TWINS=$twins || exit
# One compile more than there are CPUs: on two CPUs, two compiles left
# about a quarter of the build's wall time without CPU work (each waits on
# the disk and the compiler cache in turn).
stage build cmake --build --preset default -- -j "$((jobs + 1))" || exit
# What ran what: the host programs natively or under qemu-i386, the
# kernel under KVM or TCG (the TCG twins of label "tcg" run only where the
# rest ran under KVM).
host_runner=$(sed -n 's/^KERN_HOST_RUNNER:INTERNAL=//p' build/default/CMakeCache.txt)
accel_line=$(python3 tools/qemu_run.py --print-accel) || exit
accel=${accel_line%% *}
runs="host programs: ${host_runner:-natively}; kernel: $accel_line"
echo "==== $runs"
ctest_stage host-tests --preset default -j "$jobs" -LE 'system|sanitize' "$@" || true
# Every fuzz program of tools/fuzz_targets.txt built and run once over its
# seeds, so that a row naming a file that is gone, or a target that no
# longer builds or starts, fails here. Only the whole suite runs it (no filter).
if [ $# -eq 0 ]; then
    stage fuzz-builds env FUZZ_RUNS=0 tools/fuzz_all.sh 60 "$jobs" || true
fi
skip_twins=(-LE tcg)
[ "$accel" = kvm ] && skip_twins=()
# One test more than there are CPUs: a system test spends part of its time
# waiting on its emulator's start, its peers and the console; on two CPUs
# three at a time took 655 s of wall time where two took 947 s, with the
# same tests passing. Each slot is three shares, and the tests that mostly
# wait take fewer of them (tests/system/CMakeLists.txt). On two CPUs or
# fewer a slot more: there the stage's two-core run at twelve shares took
# 1,174 s with 1.8 cores busy, the stage's model 1,093 s against 1,258 s at
# nine (docs/ci.md). KERN_SYSTEM_SHARES sets the shares of the stage
# instead, to measure other loads.
if [ "$jobs" -le 2 ]; then
    system_shares=$((4 * (jobs + 1)))
else
    system_shares=$((3 * (jobs + 1)))
fi
system_shares=${KERN_SYSTEM_SHARES:-$system_shares}
ctest_stage system-tests --preset default -j "$system_shares" -L system "${skip_twins[@]}" "$@" || true
if [ "$twins" = ON ]; then
    ctest_stage asan-tests --preset default -j "$jobs" -L sanitize "$@" || true
fi
