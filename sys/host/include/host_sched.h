#pragma once
// Host machine: a deterministic one-processor kernel inside the test
// process. The test's own stack is thread 0; kernel threads get stacks of
// their own and switch by the same control-block discipline as the real
// kernel. When every thread sleeps, the idle loop advances the clock one
// tick at a time until a callout wakes someone.

namespace kernel {

// Brings up per-CPU data, process 0, the locks, the run queue and the idle
// thread, once per test process.
void host_kernel_init();

// Lets every runnable thread run until all of them sleep again (thread 0
// sleeps meanwhile, re-queued as soon as anything else would idle).
void host_run_threads();

// Thread 0 drops to the worst time-sharing priority and stays runnable:
// every more urgent thread runs until it blocks, then thread 0 goes on.
// The clock does not advance meanwhile.
void host_yield();

} // namespace kernel
