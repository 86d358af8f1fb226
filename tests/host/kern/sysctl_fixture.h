#pragma once
// Registers the static sysctl nodes once per test program.

#include "sys/sysctl.h"

inline void
register_static_sysctls_once()
{
	static bool registered;
	if (!registered)
		kernel::sysctl_register_all(nullptr);
	registered = true;
}
