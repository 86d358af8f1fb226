#pragma once
// Registers the static sysctl nodes once per test program.

#include "sys/sysctl.h"
#include "machine/host_sched.h"

inline void
register_static_sysctls_once()
{
	kernel::host_kernel_init();	// the tree's lock needs threads
	static bool registered;
	if (!registered)
		kernel::sysctl_register_all(nullptr);
	registered = true;
}
