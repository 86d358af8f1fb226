// One start-up for the cases that read route tables, routes, next hops and
// the interface model from the ifstate queue, whichever of their sources
// runs first (or alone).
#pragma once

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_rt_ifstate.h"

#include "../socket/socket_fixture.h"

namespace kernel {

extern domain routedomain;
// netpfe/rt/rt_pfe.h, whose names clash with the test's socket calls.
void rt_pfe_reports_install();

inline void
rt_ifstate_test_boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	socket_test_boot();
	// The peers' route module installs its hooks before any route table.
	rt_pfe_reports_install();
	if (rts_ifstate_client_types == nullptr)
		rts_ifstate_init(44, 4);
	rts_rt_ifstate_init(nullptr);
	rts_if_ifstate_init(nullptr);
	ifinit(nullptr);
	in_rtable_init(nullptr);
	ip_rtable_init();
	net_add_domain(&routedomain);
}

// The start-up, then a message type's own start-up once a process: each
// caller's init is a lambda of its own type, so each runs once.
template <typename Init>
inline void
rt_ifstate_test_boot(Init init)
{
	rt_ifstate_test_boot();
	static bool done;
	if (!done) {
		done = true;
		init();
	}
}

} // namespace kernel
