#pragma once
// What the route and interface core (sys/net) still asks of the layers
// above it by name. The core includes nothing of theirs, and neither do
// the family layers (sys/netinet, sys/netinet6) (tools/check_layers.py
// keeps it so).
//
// Everything else goes up through the hook records the upper layers
// install at start-up, declared beside their objects: if_reports
// (net/if_var.h), ifvc_reports (net/if_vc.h), rnh_reports (net/rnh/rnh.h),
// rt_reports (net/route/route.h), rt_cos_reports (net/route/rt_cos.h), dfw_reports,
// dfw_pfe and pfestat_chassis_is_lcc (net/dfw/dfw_store.h), and the
// resolver's own rts_rtr_hooks (net/rnh/rnh_resolve.h). A hook not installed
// answers as the layer's absence does. The request the core serves comes
// down to it as an argument (net/net_request.h, which also holds the
// operation codes).
//
// What stays here: the IPv4 layer's hooks (in_reports), which the routing
// socket installs and the IPv4 layer calls the same way; and the hooks of
// the forwarding-engine peers (pfe_reports), which their route module
// installs before the first interface and next hop.

#include "net/net_request.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
struct mbuf;
struct rnh;
struct rt;
struct rtb;

// ----- the IPv4 layer (the routing socket)

// What the IPv4 layer (sys/netinet) reports and asks of the routing
// socket, which installs the hooks at start-up; each call is a no-op (or
// answers 0) until it does.
struct in_report_hooks {
	// Reports a packet whose route is bound to another arrival unit to
	// the interface-mismatch listeners; the packet stays the caller's.
	void (*if_mismatch_notify)(int af, mbuf *m);
	// The ifstate record of a table's default route, made and released
	// with the table.
	void (*rts_rt_ifstate_attach)(rtb *t, rt *r);
	void (*rts_rt_ifstate_detach)(rtb *t, rt *r);
	// A multicast group route added (1) or deleted (3), for the group
	// listeners (nothing when there are none).
	void (*rts_mgrreport)(int op, uint8_t family, rt *r);
	// Every engine reading next hops waits on nh, the entry of route,
	// for the answer through the resolve next hop of that index: 0 or
	// the error of the record.
	int (*rts_rnh_resolve_ifstate_attach)(rt *route, rnh *nh, uint32_t index);
};
extern const in_report_hooks *in_reports;

inline int
in_rnh_resolve_ifstate_attach(rt *route, rnh *nh, uint32_t index)
{
	if (in_reports == nullptr || in_reports->rts_rnh_resolve_ifstate_attach == nullptr)
		return 0;
	return in_reports->rts_rnh_resolve_ifstate_attach(route, nh, index);
}

inline void
in_mgrreport(int op, uint8_t family, rt *r)
{
	if (in_reports != nullptr && in_reports->rts_mgrreport != nullptr)
		in_reports->rts_mgrreport(op, family, r);
}

inline void
if_mismatch_notify(int af, mbuf *m)
{
	if (in_reports != nullptr && in_reports->if_mismatch_notify != nullptr)
		in_reports->if_mismatch_notify(af, m);
}

inline void
in_rt_ifstate_attach(rtb *t, rt *r)
{
	if (in_reports != nullptr && in_reports->rts_rt_ifstate_attach != nullptr)
		in_reports->rts_rt_ifstate_attach(t, r);
}

inline void
in_rt_ifstate_detach(rtb *t, rt *r)
{
	if (in_reports != nullptr && in_reports->rts_rt_ifstate_detach != nullptr)
		in_reports->rts_rt_ifstate_detach(t, r);
}

// ----- the forwarding engines (the peers)

// What the core asks of the engines' side, installed by the peers' route
// module at start-up (rt_pfe_init). Until then there are no engines: they
// care about no next hop, derive nothing from one, keep nothing for a
// deletion and set no flags.
struct pfe_report_hooks {
	// Marks whether the engines care about the next hop (force: whatever
	// its kind).
	void (*set_rnh_interesting)(rnh *nh, int force);
	// Before a next hop's record is queued (op 1 attach, 2 change, 3
	// delete): the engines' layer prepares what it derives from the next
	// hop (the children of a next hop on an aggregate). Its failures are
	// its own to log; the next hop goes on.
	int (*nh_ifstate_pre_op)(int op, rnh *nh);
	// A family or a unit is being detached: the engines' layer keeps what
	// its deletion to each engine needs.
	void (*iff_detaching)(iff *f);
	void (*ifl_detaching)(ifl *l);
	// The engines' flags of a next hop standing in the family and
	// interface.
	uint16_t (*get_nh_flags)(rnh *nh, uint32_t ifl_index, uint8_t family);
	// A family attached (op 1) or detaching (3): the engines' layer marks
	// those that can feed labels to the lsi device.
	int (*lsi_capable_iff)(int op, iff *f);
};
extern const pfe_report_hooks *pfe_reports;

} // namespace kernel
