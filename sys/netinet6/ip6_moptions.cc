// An IPv6 socket's group memberships: joins and leaves by group and
// logical interface (options 12 and 13), kept in the socket's chain of
// membership blocks, bounded as IPv4's.

#include "netinet6/ip6_ctloutput.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_mcast_slots.h"
#include "netinet/ip/ip_control.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_mcast.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

namespace {

namespace slots = mcast_slots;
// Joins or leaves one IPv6 group on behalf of a socket. ip6_group_request reads and checks the
// option value, then passes the chain head by reference to join or leave and stores it back. Both
// resolve the interface first, index 0 meaning the socket's default family. ip6_freemoptions
// releases a whole chain at once.
constexpr uint32_t GROUP_REQ_LEN = 20;	// the group, then the interface index
constexpr int IPV6_JOIN_GROUP = 12;

iff *
ipv6_family(uint32_t iflidx)
{
	return iflidx != 0 && iftable[AF_INET6_RT] != nullptr
	    ? static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], iflidx)) : nullptr;
}

// The family a socket's index-0 request means.
iff *
default_family(const inpcb *pcb)
{
	return in_pcb_default_family(pcb, AF_INET6_RT);
}

// The request's group and interface, checked: 0, 13 or 22.
int
read_request(sockopt *sopt, uint8_t g[16], uint32_t *iflidx)
{
	uint8_t v[GROUP_REQ_LEN];
	if (int e = sooptcopyin(sopt, v, sizeof v, sizeof v))
		return e;
	memcpy(g, v, 16);
	memcpy(iflidx, v + 16, 4);
	// The unspecified address passes as a group only for a privileged caller; any other address
	// that is not multicast is refused.
	if (in6_is_unspecified(g)) {
		// The kernel's own requests are privileged.
		if (sopt->sopt_td != nullptr && suser(sopt->sopt_td) != 0)
			return EACCES;
	} else if (!in6_is_multicast(g)) {
		return EINVAL;
	}
	return 0;
}

int
join(inpcb *pcb, mbuf *&chain, const uint8_t *g, uint32_t i)
{
	// An unknown index gives ENXIO here, while leave answers EADDRNOTAVAIL because it finds no
	// table for it.
	if (i != 0 && ifl_by_index(i) == nullptr)
		return ENXIO;
	iff *f = i != 0 ? ipv6_family(i) : default_family(pcb);
	return slots::join_on(chain, f, AF_INET6_RT, g, in6_mgroup_entry, in6_addgroup,
	    "ip6_setmoptions add group");
}

int
leave(inpcb *pcb, mbuf *&chain, const uint8_t *g, uint32_t i)
{
	rtb *t = nullptr;
	// Index 0 is replaced by the default family's real unit, since the entry is looked up by unit.
	// A given index takes its table from the unit's multicast record.
	if (i == 0) {
		iff *f = default_family(pcb);
		if (f == nullptr || f->iff_ifl == nullptr)
			return EADDRNOTAVAIL;
		i = f->iff_ifl->ifl_index;
		t = rt_table_find(AF_INET6_RT, f->iff_rtbindex);
	} else if (in6ifmulti *r = in6_mif_find(i)) {
		t = rt_table_find(AF_INET6_RT, r->i6m_rtbindex);
	}
	in6grentry *e = t != nullptr ? in6_mgroup_entry(t, g, i) : nullptr;
	mbuf *m = nullptr, *prev = nullptr;
	int s = -1;
	// The entry must be in this socket's own chain, matched by pointer, so a socket cannot drop a
	// membership that only another one holds.
	if (e == nullptr ||
	    !slots::find<in6grentry>(chain, [e](in6grentry *x) { return x == e; }, &m, &prev, &s))
		return EADDRNOTAVAIL;
	if (slots::replica_refuses(ipv6_family(e->ige_ifl)))
		return ENOENT;
	// All refusals come before this point, so a failed leave changes neither the entry nor the
	// chain. The slot found above is cleared afterwards and must still be where m, prev and s say.
	in6_remgroup(e);
	slots::clear<in6grentry>(chain, m, prev, s);
	return 0;
}

} // namespace

int
ip6_group_request(sockopt *sopt, inpcb *pcb, void **moptions)
{
	uint8_t g[16];
	uint32_t i;
	if (int e = read_request(sopt, g, &i))
		return e;
	mbuf *chain = static_cast<mbuf *>(*moptions);
	// Every name other than 12 is treated as a leave, so the caller must pass group options only.
	int error = sopt->sopt_name == IPV6_JOIN_GROUP ? join(pcb, chain, g, i)
							: leave(pcb, chain, g, i);
	*moptions = chain;
	return error;
}

void
ip6_freemoptions(void *moptions)
{
	// The head comes by value: the caller's pointer is not reset and must not be used again.
	slots::free_all<in6grentry>(static_cast<mbuf *>(moptions), in6_remgroup);
}

} // namespace kernel
