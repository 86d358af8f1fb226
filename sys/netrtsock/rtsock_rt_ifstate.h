#pragma once
// The routing socket's writing of the ifstate records of route tables,
// routes and next hops (ifjournal/ifs_rt_records.h): the owners' attach,
// change and detach, the types' methods and what they build messages of.

#include "ifjournal/ifs_rt_records.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
struct rnh;
struct rt;
struct rtb;
struct rtcb;
struct mbuf;

void rts_rtb_ifstate_attach(rtb *t);
void rts_rtb_ifstate_change(rtb *t);
void rts_rtb_ifstate_detach(rtb *t);
// The deletion identity of a table, size bytes (a family may keep more
// after the common part), zeroed past what this fills.
rts_rtb_del_ident *rts_rtb_del_ident_init(rtb *t, size_t size);
// The default ifstate free of a family's tables: the identity and the
// record go.
void rts_rtb_af_ifstate_free(rts_ifstate *record);
// Whether the backup routing engine keeps the route: never a private one;
// daemon, kernel, permanent and interface routes (some VPLS local routes
// excepted), and multicast group routes.
bool rt_re_prefix_is_candidate(rt *r, int family);
void rts_rt_ifstate_attach(rtb *t, rt *r);
void rts_rt_ifstate_change(rtb *t, rt *r, rt *old_route);
void rts_rt_ifstate_detach(rtb *t, rt *r);
void rts_rnh_ifstate_attach(rnh *nh);
void rts_rnh_ifstate_change(rnh *nh);
void rts_rnh_ifstate_detach(rnh *nh);
// Queues a change of the route for the one client type given (1 backup
// engine, only for a route sent there; 2 forwarding engines; 3 PIC peers):
// the core's rt_ifstate_change_for_type (net/route/route.h).
void rts_rt_ifstate_change_for_type(rt *r, int client_type);
// Whether the queue must keep a route's add and a following delete rather
// than cancel them: MAC routes of bridge tables while the hardware learns
// MAC addresses.
bool rts_is_ifs_no_add_del_cancel(const rt *r, int family);

// A discard or local next hop with this flag stands for its owning route's
// own interface: the unit the route (its link word) names.
constexpr uint8_t RNHF_ROUTE_UNIT = 0x08;

// The depend method of next hops (rtsock_rnh_ifstate_depend.cc): the first
// record the client must receive before this next hop's, or null.
rts_ifstate *rts_rnh_ifstate_depend(rts_ifstate_client *client, rts_ifstate *record);
// A firewall filter named by a table or a next hop reaches a client first
// (its add).
rts_ifstate *rts_ifs_filter_dep(rts_ifstate_client *client, uint16_t index);

// What a multicast next hop through an IRB unit waits for: the layer-2
// unit of its bridge domain and that unit's bridge family (any pending
// operation), and the IRB unit's route table (its add). Null when nothing.
rts_ifstate *irb_l2ifl_chk_if_interesting(rts_ifstate_client *client, ifl *irb);

// What messages take of a next hop's interface family (0 without one).
inline uint32_t
rts_iff_ifl_index(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}
uint8_t rts_iff_af(const iff *f);
// The outgoing logical interface a route message names for r (every
// route of a dump asks it).
inline uint32_t
rts_nh_outgoing_ifl(const rt *r, const rnh *nh)
{
	if (nh == nullptr || (nh->rnh_kflags & RNHKF_DELETE_PENDING))
		return 0;
	if (nh->rnh_type == RNH_COMPOSITE)
		return 0;
	if (nh->rnh_type == RNH_LOCAL && (nh->rnh_flags & RNHF_ROUTE_UNIT))
		return r->rt_ifindex;
	return rts_iff_ifl_index(nh->rnh_iff);
}

// Hands a built message list to an ifstate-mode socket; frees it when the
// delivery fails.
int rts_ifs_deliver(int error, mbuf *&msg, rts_ifstate_ident *ident, rtcb *cb);

// Registers the three types and installs the owners' hooks (start-up).
void rts_rt_ifstate_init(void *);
// Installs the IPv4 layer's hooks (in_reports); the above calls it.
void rts_in_reports_install();

} // namespace kernel
