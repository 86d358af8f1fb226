// Host machine: the end of the shutdown sequence and of a panic become
// exceptions the tests catch.

#include "machine/md_shutdown.h"

// Present when a sanitizer runtime is linked in (the fuzz builds).
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace kernel {

static bool whole_panic_sequence;
static bool trace_panics;

void
host_panic_trace(bool on)
{
	trace_panics = on;
}

void
host_panic_sequence(bool whole)
{
	whole_panic_sequence = whole;
}

void
cpu_panic_printed(const char *msg)
{
	// The exception unwinds the stack that led here: a fuzzer's report
	// needs it printed first.
	if (trace_panics && __sanitizer_print_stack_trace != nullptr)
		__sanitizer_print_stack_trace();
	if (!whole_panic_sequence)
		throw host_panic{msg};
}

void
cpu_reset()
{
	throw host_machine_stop{"reset"};
}

void
cpu_halt()
{
	throw host_machine_stop{"halt"};
}

void
cpu_spinwait_us(unsigned)
{
}

int host_fips_clears;

void
fips_clear_memory()
{
	host_fips_clears++;
}

void
cpu_on_boot_stack(void (*fn)())
{
	fn();
	throw host_machine_stop{"returned from the boot stack"};
}

} // namespace kernel
