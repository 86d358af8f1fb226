#pragma once
// The start every engine-peer test suite makes: the host kernel, mbufs
// and the peers' allocators, then the suite's own set-up. Once for each
// suite: each gives its own set-up, and so has a once of its own.

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "sys/malloc.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

inline void
pfe_host_boot()
{
	host_kernel_init();
	host_mbuf_boot();
	malloc_init(M_PFEIPC);
	malloc_init(M_PFEPEER);
}

template <class More>
void
pfe_suite_boot(More more)
{
	static const bool booted = (pfe_host_boot(), more(), true);
	(void)booted;
}

} // namespace kernel
