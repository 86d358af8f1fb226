#pragma once
// Host machine: a panic becomes a C++ exception that tests can catch, and
// so do the machine's reset and halt at the end of the shutdown sequence.
namespace kernel {
struct host_panic {
	const char *message;
};
struct host_machine_stop {
	const char *how;	// "reset" or "halt"
};
[[noreturn]] void cpu_panic_stop(const char *msg);
// Forgets the first panic so that the next test starts clean.
void host_reset_panic();
// Throws host_panic once the message is printed, unless a test asked for
// the whole panic sequence (trace and shutdown) with host_panic_sequence.
void cpu_panic_printed(const char *msg);
void host_panic_sequence(bool whole);
// With a sanitizer runtime present, prints the stack of every panic
// before it is thrown (the fuzz targets turn it on).
void host_panic_trace(bool on);
[[noreturn]] void cpu_reset();
[[noreturn]] void cpu_halt();
void cpu_spinwait_us(unsigned us);	// returns at once on the host
// Counts its calls (host_fips_clears) instead of clearing memory.
void fips_clear_memory();
extern int host_fips_clears;
// Calls fn on the test's own stack.
[[noreturn]] void cpu_on_boot_stack(void (*fn)());
}
