#!/bin/bash
# Installs every package, builds everything and runs every test: host tests
# (GoogleTest), system tests (the kernel booted in QEMU), and the sanitizer
# set: twins of some host test programs whose kernel code is built with
# AddressSanitizer and UndefinedBehaviorSanitizer (label "sanitize": see
# tests/host/CMakeLists.txt).
# Arguments go to every ctest run (for example -R name). KERN_NO_ASAN=1
# leaves out the sanitizer set. Each stage's wall-clock and CPU time is
# printed at the end and kept in build/test-times.txt. The system tests run
# in the background from the time their kernels are built, beside the rest
# of the build and the host tests, which run at the lowest priority.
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

# cpu_of FILE: the children's CPU seconds in what the times builtin wrote.
cpu_of() {
    awk 'NR == 2 {
        n = split($0, f, " "); s = 0
        for (i = 1; i <= n; i++) { split(f[i], p, "m"); s += p[1] * 60 + p[2] }
        print s }' "$1"
}

# Seconds of CPU used so far by this shell's finished children. The times
# builtin runs in this shell (a command substitution would ask a subshell).
cpu_file=$(mktemp)
child_cpu() {
    times > "$cpu_file"
    cpu_of "$cpu_file"
}

# stage_line NAME START END CPU STATUS: a stage's line of the summary.
stage_line() {
    awk -v n="$1" -v a="$2" -v b="$3" -v d="$4" -v r="$5" \
        'BEGIN { printf "%-14s %7.1f s wall %8.1f s CPU%s\n", n, b - a, d, (r ? "  FAILED" : "") }'
}

# stage NAME COMMAND...: runs the command, notes its times, remembers a failure.
stage() {
    local name=$1; shift
    local t0 c0 t1 c1 rc=0
    t0=$(date +%s.%N); child_cpu > "$cpu_file.0"; c0=$(cat "$cpu_file.0")
    echo "==== $name: $*"
    "$@" || rc=$?
    t1=$(date +%s.%N); child_cpu > "$cpu_file.1"; c1=$(cat "$cpu_file.1")
    summary="$summary$(stage_line "$name" "$t0" "$t1" "$(awk "BEGIN { print $c1 - $c0 }")" "$rc")
"
    if [ "$rc" -ne 0 ]; then
        status=1
        return 1
    fi
}

# bg_stage NAME COMMAND...: runs the command as stage() does, but in the
# background, its output kept until bg_wait prints it. It runs in a session
# of its own, so that finish() can end it with all its children, and it is
# not this shell's child, so that its CPU time is not counted in the stages
# that run beside it: it measures its own.
bg_dir=$(mktemp -d)
bg_name=""
bg_body() {
    local out=$1 name=$2 t0 t1 rc=0
    shift 2
    echo $$ > "$out/pid"
    t0=$(date +%s.%N)
    "$@" > "$out/log" 2>&1 || rc=$?
    t1=$(date +%s.%N)
    times > "$out/times"
    stage_line "$name" "$t0" "$t1" "$(cpu_of "$out/times")" "$rc" > "$out/line.new"
    mv "$out/line.new" "$out/line"
}
bg_stage() {
    bg_name=$1
    echo "==== $bg_name (in the background): ${*:2}"
    ( setsid bash -c "$(declare -f bg_body cpu_of stage_line); bg_body \"\$@\"" bg "$bg_dir" "$@" \
        < /dev/null > /dev/null 2>&1 & )
}

bg_wait() {
    [ -n "$bg_name" ] || return 0
    while [ ! -e "$bg_dir/line" ]; do
        # Ended without its line: killed from outside.
        if [ -s "$bg_dir/pid" ] && ! kill -0 "$(cat "$bg_dir/pid")" 2>/dev/null; then
            sleep 1
            [ -e "$bg_dir/line" ] && break
            printf "%-14s ended without its times  FAILED\n" "$bg_name" > "$bg_dir/line"
        fi
        sleep 2
    done
    echo "==== $bg_name: output"
    cat "$bg_dir/log"
    summary="$summary$(cat "$bg_dir/line")
"
    grep -q FAILED "$bg_dir/line" && status=1
    bg_name=""
}

finish() {
    # A stage that failed before the background one ended stops it.
    if [ -n "$bg_name" ] && [ ! -e "$bg_dir/line" ] && [ -s "$bg_dir/pid" ]; then
        kill -TERM -- "-$(cat "$bg_dir/pid")" 2>/dev/null || true
        echo "==== $bg_name: stopped"
        cat "$bg_dir/log"
    fi
    rm -rf "$bg_dir"
    rm -f "$cpu_file" "$cpu_file.0" "$cpu_file.1"
    mkdir -p build
    {
        echo "tools/test.sh on $jobs CPUs ($(date -u +%Y-%m-%dT%H:%M:%SZ), load $(cut -d' ' -f1-3 /proc/loadavg))"
        [ -n "${runs:-}" ] && echo "$runs"
        printf "%s" "$summary"
    } > "$times_file"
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
# What the system tests boot comes first: the kernels, the loader, the user
# programs with their root image, the loadable modules.
stage build-kernel cmake --build --preset default --target kernel kernel-selftest \
    boot/all user/all tests/kld/all -- -j "$((jobs + 1))" || exit
# What ran what: the host programs natively or under qemu-i386, the
# kernel under KVM or TCG (the TCG twins of label "tcg" run only where the
# rest ran under KVM).
host_runner=$(sed -n 's/^KERN_HOST_RUNNER:INTERNAL=//p' build/default/CMakeCache.txt)
accel_line=$(python3 tools/qemu_run.py --print-accel) || exit
accel=${accel_line%% *}
runs="host programs: ${host_runner:-natively}; kernel: $accel_line"
echo "==== $runs"
skip_twins=(-LE tcg)
[ "$accel" = kvm ] && skip_twins=()
# The system tests then run while the rest builds and the host tests and
# the sanitizer set run beside them, those at the lowest priority: a system
# test waits much of its time on its peers, the console and its own timers
# (on two CPUs they kept only 1.6 of them busy), and the rest takes what
# they leave without slowing them. Their output comes after the rest's.
# One test more than there are CPUs: on two CPUs three at a time took 655 s
# of wall time where two took 947 s, with the same tests passing.
bg_stage system-tests ctest --preset default -j "$((jobs + 1))" -L system "${skip_twins[@]}" "$@"
stage build nice -n 19 cmake --build --preset default -- -j "$((jobs + 1))" || exit
stage host-tests nice -n 19 ctest --preset default -j "$jobs" -LE 'system|sanitize' "$@" || true
if [ "$twins" = ON ]; then
    stage asan-tests nice -n 19 ctest --preset default -j "$jobs" -L sanitize "$@" || true
fi
bg_wait
