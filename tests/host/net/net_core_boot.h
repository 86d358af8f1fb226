#pragma once
// The core every network test world stands on, made as the kernel's
// start-up makes it: the host kernel, the sysctl tree, the interface
// layer and the route tables' families.

#include "machine/host_sched.h"
#include "net/if_var.h"
#include "netinet/in_rtable.h"
#include "sys/sysctl.h"

namespace nettest {

inline void
net_core_boot()
{
	kernel::host_kernel_init();
	kernel::sysctl_register_all(nullptr);
	kernel::ifinit(nullptr);
	kernel::in_rtable_init(nullptr);
}

} // namespace nettest
