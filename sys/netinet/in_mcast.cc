// IPv4's multicast groups on the shared group code (net/mcast/mcast_group.h):
// the family's data, IGMP as its listener, the routing socket's group
// procedure and the family's all-groups mode.

#include "netinet/in_mcast.h"

#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/igmp/igmp_var.h"
#include "netinet/in_iff.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Binds the shared group code to IPv4. in_mcast_family holds the address data, storage and
// callbacks, and the thin wrappers pass it to the mcast functions. ip_ifmulticast works apart from
// them: it counts all-groups joins on the logical interface and calls the family's filter only
// when the count leaves or returns to zero.
MALLOC_DEFINE(M_INGRENTRY, "ingrentry", "IPv4 multicast group entries");
MALLOC_DEFINE(M_INIFMULTI, "inifmulti", "IPv4 interface multicast records");

const uint8_t classd_prefix[4] = {224, 0, 0, 0};

uint32_t in_mgroup_nh_duplicate_delete;

namespace {

constexpr uint8_t allhosts[4] = {224, 0, 0, 1};

inifmulti *
mif(void *m)
{
	return static_cast<inifmulti *>(m);
}

constexpr const mcast_listener *igmp_listener = &mcast_listener_of<inifmulti, igmp_joingroup,
    igmp_leavegroup, igmp_mif_add_inactive, igmp_mif_unlink, &inifmulti::inm_timers,
    &inifmulti::inm_idles>;

// The hook's signature has no family argument, so this wrapper supplies it.
bool
mif_rtb(uint32_t iflidx, uint16_t *rtbindex)
{
	return mcast_mif_rtb(&in_mcast_family, iflidx, rtbindex);
}

} // namespace

// Values inside the inner braces are positional; a swap of two messages or callbacks of one type
// would still compile.
const mcast_family in_mcast_family = {
	.addr = {AF_INET_RT, 4, 16, 4, true}, .space = {classd_prefix, 4, allhosts},
	.store = {M_INGRENTRY, M_INIFMULTI, sizeof(inifmulti), &in_mtable, &in_mgroup_nh_duplicate_delete},
	.fn = {in_mgroup_output, ip_input, M_LINK_BMCAST, nullptr, igmp_listener, in_mgrreport},
	.msg = {"in_addgroup: entry present", "in_remgroup no mif", "in_remgroup no entry",
	    "in_mgroup"},
};

void
in_mcast_init()
{
	in_mif_rtb = mif_rtb;
}

inifmulti *
in_mif_find(uint32_t iflidx)
{
	return mif(mcast_mif_find(&in_mcast_family, iflidx));
}

rt *
in_mgroup_route(rtb *t, const uint8_t *g)
{
	return mcast_group_route(&in_mcast_family, t, g);
}

ingrentry *
in_mgroup_entry(rtb *t, const uint8_t *g, uint32_t iflidx)
{
	return mcast_group_entry(&in_mcast_family, t, g, iflidx);
}

int
in_addgroup(const uint8_t *g, uint32_t iflidx, ingrentry **out)
{
	return mcast_join(&in_mcast_family, g, iflidx, out);
}

void
in_remgroup(ingrentry *e)
{
	mcast_leave(&in_mcast_family, e);
}

int
in_mgroup_output(rnh *nh, mbuf *m, int flags)
{
	return mcast_group_output(&in_mcast_family, nh, m, flags);
}

// With a filter, two joins and two leaves take the count 0, 1, 2, 1, 0, and the filter runs on the
// first and last step. Without one only the count moves, and IGMP is not told. The table argument
// is ignored.
int
ip_ifmulticast(rtb *, iff *f, int op)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return EINVAL;
	ifl *l = f->iff_ifl;
	auto mfilter = f->iff_proc != nullptr ? f->iff_proc->mfilter : nullptr;
	if (op == 3) {
		// A delete nobody added is refused, not a panic: the request
		// comes from outside.
		if (l->ifl_allgroups_refs == 0) {
			kern_log(LOG_ERR, "ip_ifmulticast no references\n");
			return ENOENT;
		}
		// The last leave with a filter falls through with its reference still counted, so a filter
		// error leaves the count at 1 and the leave can be repeated.
		if (l->ifl_allgroups_refs > 1 || mfilter == nullptr) {
			l->ifl_allgroups_refs--;
			return 0;
		}
	} else if (l->ifl_allgroups_refs != 0 || mfilter == nullptr) {
		// The count stops at 0xffff: a further join is refused instead of counted.
		if (l->ifl_allgroups_refs == 0xffff)
			return ENOBUFS;
		l->ifl_allgroups_refs++;
		return 0;
	}
	const uint8_t all[1] = {0xe0};
	if (int error = mfilter(f, op, 4, all); error != 0)
		return error;
	// Assignment is exact here: only a first join (count 0) or a last leave (count 1) gets this
	// far.
	l->ifl_allgroups_refs = op == 3 ? 0 : 1;
	igmp_ifchange(f);
	return 0;
}

int
in_mgroup(const net_request *req, rtb *t, int op, uint16_t plen, const uint8_t *g, rt **out)
{
	return mcast_group_request(&in_mcast_family, req, t, op, plen, g, out);
}

} // namespace kernel
