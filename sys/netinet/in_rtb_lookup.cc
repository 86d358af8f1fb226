// The route table a socket's or packet's traffic uses, and the longest
// match that follows table next hops into other tables.

#include "netinet/in_special.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/syslog.h"

namespace kernel {

namespace {

// Chooses the route table for a socket's or packet's traffic, then matches an address there,
// moving on to another table while the match is a table next hop. Both return null when no table
// or route can be had.
constexpr int IN_TABLE_HOPS_MAX = 16;

rtb *
table_of_unit(int af, uint32_t iflidx)
{
	if (af < 1 || af > AF_MAX_RT || iftable[af] == nullptr)
		return nullptr;
	auto *f = static_cast<iff *>(itable32_lookup(iftable[af], iflidx));
	return f != nullptr ? rt_table_find(f->iff_af, f->iff_rtbindex) : nullptr;
}

} // namespace

// The first selector that is set decides, and a failed lookup does not fall through to the next:
// with tindex 5 and a socket rtbindex of 7, a missing table 5 gives null. Only an unknown logical
// router falls back to the default of router 0.
rtb *
in_rtb_lookup(int af, const in_pcb_rtb *pcb, uint32_t bound, uint16_t tindex, uint32_t pinned)
{
	if (bound != 0)
		return table_of_unit(af, bound);
	if (pcb != nullptr && pcb->bound_ifl != 0)
		return table_of_unit(af, pcb->bound_ifl);
	if (tindex != 0)
		return rt_table_find(af, tindex);
	if (pcb != nullptr && pcb->rtbindex != 0)
		return rt_table_find(af, pcb->rtbindex);
	if (pinned != 0)
		return table_of_unit(af, pinned);
	if (pcb != nullptr && pcb->lrid != LR_ID_UNSPEC)
		if (lr *l = lr_find(pcb->lrid); l != nullptr)
			return af >= 0 && af < RT_NAF ? l->lr_defaults[af] : nullptr;
	return lr_get_default_rtb(0, af);
}

rt *
in_src_rtlookup(int type, const uint8_t *addr, uint32_t ifl, rtb *t0, int flag)
{
	rtb *t = t0;
	rt *first = nullptr;
	for (int hops = 0;; hops++) {
		rt *r = ip_rtmatch(type, addr, ifl, t);
		if (hops == 0)
			first = r;
		if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_TABLE) {
			// With flag, the final route's interface family shows which table it belongs to; if
			// that is not the starting table, the caller gets the first match instead.
			if (flag && r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_iff != nullptr) {
				rtb *own = rt_table_find(AF_INET_RT, r->rt_nh->rnh_iff->iff_rtbindex);
				if (own != nullptr && own != t0)
					return first;
			}
			return r;
		}
		rtb *next = reinterpret_cast<rnh_table_nh *>(r->rt_nh)->rnht_table;
		// A table pointing to itself is caught and logged here; longer cycles end at the hop limit
		// below.
		if (next == t) {
			char buf[16];
			snprintf(buf, sizeof buf, "%u.%u.%u.%u", addr[0], addr[1], addr[2], addr[3]);
			kern_log(LOG_ERR, "%s(): table nexthop for %s pointing to same table (id %u)\n",
			    "in_src_rtlookup", buf, t0->rtb_index);
			return nullptr;
		}
		// Sixteen moves are allowed: at hops 15 the sum is 16 and the walk goes on, at hops 16 it
		// is 17 and the lookup fails.
		if (hops + 1 > IN_TABLE_HOPS_MAX || next == nullptr)
			return nullptr;
		t = next;
	}
}

} // namespace kernel
