// IPv6's multicast groups on the shared group code (net/mcast/mcast_group.h):
// the family's data, MLD as its listener and the routing socket's group
// procedure.

#include "netinet6/in6_mcast.h"

#include "net/mcast/mcast_tree.h"
#include "net/net_report.h"
#include "netinet/in_iff.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_var.h"
#include "netinet6/mld6_var.h"
#include "sys/malloc.h"

namespace kernel {

// These are thin IPv6 entry points: each hands its arguments to the shared group code together
// with in6_mcast_family. That constant table leads control back, naming the output and input
// functions, the MLD listener, the allocation types and the member table. in6_mcast_init must run
// before the family attach check can find a record's route table through in6_mif_rtb.
MALLOC_DEFINE(M_IN6GRENTRY, "in6grentry", "IPv6 multicast memberships");
MALLOC_DEFINE(M_IN6IFMULTI, "in6ifmulti", "IPv6 interface multicast records");

uint32_t in6_mgroup_nh_duplicate_delete;

namespace {

// With the length of 8 given in the family table only the first byte counts: ff02::1 is a group,
// fe80::1 is not.
constexpr uint8_t group_space[16] = {0xff};

// The cast relies on the header's asserts that the interface index and route table fields lie
// where mcast_mif has them.
in6ifmulti *
mif(void *m)
{
	return static_cast<in6ifmulti *>(m);
}

// The list heads are bound as member pointers, so shared code can reach them without knowing
// in6ifmulti.
constexpr const mcast_listener *mld6_listener = &mcast_listener_of<in6ifmulti,
    mld6_start_listening, mld6_stop_listening, mld6_mif_add_inactive, mld6_mif_unlink,
    &in6ifmulti::i6m_timers, &in6ifmulti::i6m_idles>;

// Supplies the family argument, which the in6_mif_rtb hook has no place for.
bool
mif_rtb(uint32_t iflidx, uint16_t *rtbindex)
{
	return mcast_mif_rtb(&in6_mcast_family, iflidx, rtbindex);
}

} // namespace

// A member's group takes a new index, in the range of the member's unit.
const mcast_family in6_mcast_family = {
	.addr = {AF_INET6_RT, 16, 28, 8, false}, .space = {group_space, 8, nullptr},
	.store = {M_IN6GRENTRY, M_IN6IFMULTI, sizeof(in6ifmulti), &in6_mtable,
	    &in6_mgroup_nh_duplicate_delete},
	.fn = {in6_mgroup_output, ip6_input, M_MCAST6, &ip6stat.ip6s_notmember, mld6_listener,
	    in_mgrreport},
	.msg = {"in6_addgroup: membership present", "in6_remgroup no m6if", "in6_remgroup no entry",
	    "in6_mgroup"},
	.member_private = true,
	.replica_deletes_by_request = true,
};

void
in6_mcast_init()
{
	in6_mif_rtb = mif_rtb;
}

in6grentry *
in6gr_lookup(in6grentry *root, uint32_t key)
{
	return mcast_tree::lookup(root, key);
}

in6ifmulti *
in6_mif_find(uint32_t iflidx)
{
	return mif(mcast_mif_find(&in6_mcast_family, iflidx));
}

rt *
in6_mgroup_route(rtb *t, const uint8_t *g)
{
	return mcast_group_route(&in6_mcast_family, t, g);
}

in6grentry *
in6_mgroup_entry(rtb *t, const uint8_t *g, uint32_t iflidx)
{
	return mcast_group_entry(&in6_mcast_family, t, g, iflidx);
}

int
in6_addgroup(const uint8_t *g, uint32_t iflidx, in6grentry **out)
{
	return mcast_join(&in6_mcast_family, g, iflidx, out);
}

void
in6_remgroup(in6grentry *e)
{
	// The last join frees e, so the caller must not use it afterwards.
	mcast_leave(&in6_mcast_family, e);
}

int
in6_mgroup_output(rnh *nh, mbuf *m, int flags)
{
	return mcast_group_output(&in6_mcast_family, nh, m, flags);
}

int
in6_mgroup(const net_request *req, rtb *t, int op, uint16_t plen, const uint8_t *g, rt **out)
{
	return mcast_group_request(&in6_mcast_family, req, t, op, plen, g, out);
}

} // namespace kernel
