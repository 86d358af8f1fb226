// The host's stand-in for the start-up registrations that make mbufs
// usable: the zone allocator, the mbuf tunables and zones.

#include "sys/eventhandler.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"

namespace kernel {

void
host_mbuf_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	host_kernel_init();
	if (!eventhandler_lists_initted)
		eventhandler_init(nullptr);	// the low-memory hook
	malloc_init(M_TEMP);	// brings the zone allocator up
	kmeminit(nullptr);	// and past its boot pages
	tunable_mbinit(nullptr);
	mbuf_init(nullptr);
}

} // namespace kernel
