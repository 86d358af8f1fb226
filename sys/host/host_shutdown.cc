// Host machine: the end of the shutdown sequence and of a panic become
// exceptions the tests catch.

#include "machine/md_shutdown.h"

namespace kernel {

static bool whole_panic_sequence;

void
host_panic_sequence(bool whole)
{
	whole_panic_sequence = whole;
}

void
cpu_panic_printed(const char *msg)
{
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
