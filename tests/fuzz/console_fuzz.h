#pragma once
// What the card and bus targets share: the kernel with its console, which
// the drivers under test print on.

#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"

inline void
boot_console()
{
	kernel::host_kernel_init();
	kernel::cninit();
}
