#pragma once
// The kernel profiler around a piece of self-test work, for the benchmark
// scripts' --profile: start counting, then print what was counted in the
// lines user/bin/proc/ukprof.c prints ("ukprof: pc ADDR N", "ukprof: total"),
// which tools/kprof_map.py maps to functions.

namespace kernel {

// Starts the profiling clock; false when the profiler cannot be set up.
bool kprof_capture_start();

// Stops it, prints the histogram and releases the tables.
void kprof_capture_dump();

} // namespace kernel
