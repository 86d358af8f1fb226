// The IPv6 family's next hops on request: a table's permanent and table
// next hops, their release by type, and the all-multicast filter count of
// a unit.

#include "netinet6/in6_rtb.h"

#include "net/route/route_families.h"
#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "netinet6/in6_pending.h"
#include "netinet6/in6_mcast.h"
#include "netinet6/mld6_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
ip6_getnh(rtb *t, int type, uint32_t index, uint32_t tindex, rnh **out)
{
	*out = nullptr;
	switch (type) {
	case RNH_DISCARD: case RNH_REJECT: case RNH_RECEIVE: case RNH_MCAST: case RNH_MDISCARD:
	case RNH_PROHIBIT:
		if (t == nullptr)
			return ENOENT;
		return rt_table_getnh(t, type, out);
	case RNH_TABLE:
		return rt_table_request_nh(AF_INET6_RT, tindex, index, "ip6_getnh", out);
	default:
		return t == nullptr ? ENOENT : EOPNOTSUPP;
	}
}

// The interface core asks with operation 1 for a permanent next hop it
// attaches a route to; nothing else can be made or changed here.
int
in6_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	if (out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (f == nullptr)
		return ENOENT;
	if (type == RNH_MULTIRT || type == RNH_IFLIST || (op != 0 && op != 1))
		return EINVAL;
	rtb *t = rt_table_find(AF_INET6_RT, f->iff_rtbindex);
	return ip6_getnh(t, type, index, f->iff_rtbindex, out);
}

void
ip6_nhfree(rnh *nh)
{
	switch (nh->rnh_type) {
	case RNH_UNILIST: rnhlist_free(nh); break;
	case RNH_INDEXED: rnhidxd_free(nh); break;
	case RNH_INDIRECT: rnhindr_free(nh); break;
	case RNH_RESOLVE: rnh_free(nh); break;
	case RNH_MULTIRT: ip6_mnhfree(nh); break;
	case RNH_MGROUP: mcast_group_free(nh); break;
	case RNH_TABLE: rnh_table_free(nh); break;
	case RNH_IFLIST: iflt_nhfree(nh); break;
	case RNH_SAMPLE: rnh_sample_free(nh); break;
	case RNH_SERVICE: rnh_service_free(nh); break;
	default:
		// Kept rather than a panic, as IPv4 does: the caller's
		// bookkeeping is wrong, not the memory.
		kern_log(LOG_ERR, "ip6_nhfree: bad next hop type %u\n", nh->rnh_type);
		break;
	}
}

int
ip6_ifmulticast(rtb *, iff *f, int op)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return EINVAL;
	ifl *l = f->iff_ifl;
	auto mfilter = f->iff_proc != nullptr ? f->iff_proc->mfilter : nullptr;
	if (op == 3) {
		// A delete nobody added is refused, not a panic: the request
		// comes from outside.
		if (l->ifl_allgroups6_refs == 0) {
			kern_log(LOG_ERR, "ip6_ifmulticast no references\n");
			return ENOENT;
		}
		if (l->ifl_allgroups6_refs > 1 || mfilter == nullptr) {
			l->ifl_allgroups6_refs--;
			return 0;
		}
	} else if (l->ifl_allgroups6_refs != 0 || mfilter == nullptr) {
		if (l->ifl_allgroups6_refs == 0xffff)
			return ENOBUFS;
		l->ifl_allgroups6_refs++;
		return 0;
	}
	const uint8_t all[1] = {0xff};
	if (int error = mfilter(f, op, 8, all); error != 0)
		return error;
	l->ifl_allgroups6_refs = op == 3 ? 0 : 1;
	mld6_ifchange(f);
	return 0;
}

} // namespace kernel
