// The multicast socket options of IPv4 sockets: the interface the
// socket's multicast leaves by, and its group memberships. A socket's
// memberships are slots in a chain of buffers, each slot one join of a
// group entry. The memberships of one socket are bounded
// (net.inet.ip.max_memberships): each first join makes a group route, so
// an unbounded loop of joins would take the router's memory.

#include "netinet/ip/ip_control.h"

#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "netinet/in_caps.h"
#include "netinet/in_mcast.h"
#include "netinet/in_mcast_slots.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"

namespace kernel {

int ip_max_memberships = 300;

SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, OID_AUTO, max_memberships, CTLFLAG_RW, &ip_max_memberships, 0,
    "Multicast group memberships allowed per socket");

namespace {

enum : int {
	IP_MULTICAST_IF = 9,
	IP_ADD_MEMBERSHIP = 12,
	IP_DROP_MEMBERSHIP = 13,
	IP_ADD_MEMBERSHIP_IFL = 101,
	IP_DROP_MEMBERSHIP_IFL = 102,
	IP_MULTICAST_IFL = 103,
};

namespace slots = mcast_slots;
using imo_block = slots::block<ingrentry>;
static_assert(sizeof(imo_block) == MLEN);

iff *
ipv4_family(uint32_t iflidx)
{
	return iflidx != 0 ? static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], iflidx))
			   : nullptr;
}

bool
unit_usable(uint32_t iflidx)
{
	return mcast_iff_usable(ipv4_family(iflidx));
}

in_pcb_rtb
pcb_key(const inpcb *pcb)
{
	in_pcb_rtb k = {pcb->inp_ifl_idx, pcb->inp_rtbl_idx, LR_ID_UNSPEC};
	if (pcb->inp_socket != nullptr)
		k.lrid = uint8_t(pcb->inp_socket->so_rtblindex);
	return k;
}

// The multicast family used when a socket names no interface.
iff *
default_family(const inpcb *pcb)
{
	return in_pcb_default_family(pcb, AF_INET_RT);
}

rtb *
pcb_table(const inpcb *pcb)
{
	in_pcb_rtb k = pcb_key(pcb);
	return in_rtb_lookup(AF_INET_RT, &k, 0, 0, 0);
}

bool
ifroute_usable(const rt *r)
{
	return r->rt_type >= 7 && r->rt_type <= 12 && unit_usable(r->rt_ifindex);
}

// The first route of the chain with an interface; 0 unless it fits.
uint32_t
chain_unit(rt *r)
{
	for (; r != nullptr; r = r->rt_next)
		if (r->rt_ifindex != 0)
			return ifroute_usable(r) ? r->rt_ifindex : 0;
	return 0;
}

// The interface named by one of its addresses: 0 or 49.
int
unit_by_address(const inpcb *pcb, const uint8_t *a, uint32_t *out)
{
	rtb *t = pcb_table(pcb);
	*out = chain_unit(ip_rtmatch(IP_MATCH_IFROUTE, a, 0, t));
	return *out != 0 ? 0 : EADDRNOTAVAIL;
}

bool
is_local_address(rtb *t, const uint8_t *a)
{
	return t != nullptr && patricia_get(in_rtb_localtree(t), 4, a) != nullptr;
}

int
set_multicast_if(inpcb *pcb, const uint8_t *a)
{
	static const uint8_t zero[4] = {};
	if (memcmp(a, zero, 4) == 0) {
		mtx_guard g(&pcb->inp_mtx);
		pcb->inp_mcast_addr = 0;
		pcb->inp_ifl_idx = 0;
		return 0;
	}
	rtb *t = pcb_table(pcb);
	uint32_t unit = 0, stored = 0;
	if (is_local_address(t, a) && t->rtb_ops != nullptr) {
		for (rt *r = t->rtb_ops->rn_find(t, 32, a, 0, 0, 0, 0); r != nullptr; r = r->rt_next)
			if (r->rt_ifindex != 0 && r->rt_nh != nullptr &&
			    r->rt_nh->rnh_type == RNH_LOCAL && unit_usable(r->rt_ifindex)) {
				unit = r->rt_ifindex;
				memcpy(&stored, a, 4);
				break;
			}
	}
	if (unit == 0) {
		for (rt *r = in_src_rtlookup(IP_MATCH_IFROUTE, a, 0, t, 1); r != nullptr; r = r->rt_next)
			if (r->rt_ifindex != 0 && ifroute_usable(r)) {
				unit = r->rt_ifindex;
				break;
			}
	}
	if (unit == 0)
		return EADDRNOTAVAIL;
	mtx_guard g(&pcb->inp_mtx);
	pcb->inp_mcast_addr = stored;
	pcb->inp_ifl_idx = unit;
	return 0;
}

int
set_multicast_ifl(inpcb *pcb, const uint8_t *a, uint32_t i)
{
	static const uint8_t zero[4] = {};
	iff *f = ipv4_family(i);
	if (i != 0 && !mcast_iff_usable(f))
		return EADDRNOTAVAIL;
	rtb *t = f != nullptr ? rt_table_find(AF_INET_RT, f->iff_rtbindex) : nullptr;
	if (memcmp(a, zero, 4) != 0 && !is_local_address(t, a))
		return EADDRNOTAVAIL;
	// The index is the socket's bound interface too, with its table.
	if (i != 0)
		if (int e = ip_rtbl_permitted(pcb->inp_socket, t))
			return e;
	mtx_guard g(&pcb->inp_mtx);
	memcpy(&pcb->inp_mcast_addr, a, 4);
	pcb->inp_ifl_idx = i;
	return 0;
}

int
join(inpcb *pcb, mbuf *&chain, const uint8_t *g, uint32_t i)
{
	iff *f = i != 0 ? ipv4_family(i) : default_family(pcb);
	return slots::join_on(chain, f, AF_INET_RT, g, in_mgroup_entry, in_addgroup,
	    "ip_setmoptions add group");
}

int
leave(inpcb *pcb, mbuf *&chain, const uint8_t *g, uint32_t i)
{
	if (chain == nullptr)
		return EADDRNOTAVAIL;
	iff *f = i == 0 ? default_family(pcb) : nullptr;
	rtb *t = nullptr;
	if (f != nullptr) {
		t = rt_table_find(AF_INET_RT, f->iff_rtbindex);
	} else {
		inifmulti *r = in_mif_find(i);
		if (r == nullptr)
			return EADDRNOTAVAIL;
		t = rt_table_find(AF_INET_RT, r->inm_rtbindex);
	}
	rt *route = in_mgroup_route(t, g);
	if (route == nullptr || route->rt_nh == nullptr || route->rt_nh->rnh_type != RNH_MGROUP)
		return EADDRNOTAVAIL;
	mcast_group *n = mcast_group_of(route->rt_nh);
	ingrentry *e = i != 0 ? ingr_lookup(n->mg_tree, i) : nullptr;
	if (e == nullptr && i == 0 && f != nullptr && f->iff_ifl != nullptr)
		i = f->iff_ifl->ifl_index;
	mbuf *m = nullptr, *prev = nullptr;
	int s = -1;
	if (!slots::find<ingrentry>(chain, [&](ingrentry *x) {
		return e != nullptr ? x == e : (x->ige_group == n && x->ige_ifl == i);
	    }, &m, &prev, &s))
		return EADDRNOTAVAIL;
	e = slots::of<ingrentry>(m)->slot[s];
	if (slots::replica_refuses(ipv4_family(e->ige_ifl)))
		return ENOENT;
	in_remgroup(e);
	slots::clear<ingrentry>(chain, m, prev, s);
	return 0;
}

} // namespace

int
ip_setmoptions(sockopt *sopt, inpcb *pcb, ip_moptions **list)
{
	uint8_t v[8] = {};
	int error;
	// The list is the chain's first buffer.
	mbuf *chain = reinterpret_cast<mbuf *>(*list);
	struct store {
		ip_moptions **list;
		mbuf *&chain;
		~store() { *list = reinterpret_cast<ip_moptions *>(chain); }
	} stored{list, chain};
	switch (sopt->sopt_name) {
	case IP_MULTICAST_IF:
		if ((error = sooptcopyin(sopt, v, 4, 4)) != 0)
			return error;
		return set_multicast_if(pcb, v);
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP: {
		if ((error = sooptcopyin(sopt, v, 8, 8)) != 0)
			return error;
		static const uint8_t zero[4] = {};
		uint32_t i = 0;
		if (memcmp(v + 4, zero, 4) != 0 && (error = unit_by_address(pcb, v + 4, &i)) != 0)
			return error;
		return sopt->sopt_name == IP_ADD_MEMBERSHIP ? join(pcb, chain, v, i)
							    : leave(pcb, chain, v, i);
	}
	case IP_ADD_MEMBERSHIP_IFL:
	case IP_DROP_MEMBERSHIP_IFL:
		if ((error = sooptcopyin(sopt, v, 8, 8)) != 0)
			return error;
		return sopt->sopt_name == IP_ADD_MEMBERSHIP_IFL ? join(pcb, chain, v, be32_get(v + 4))
								: leave(pcb, chain, v, be32_get(v + 4));
	case IP_MULTICAST_IFL:
		if ((error = sooptcopyin(sopt, v, 8, 8)) != 0)
			return error;
		return set_multicast_ifl(pcb, v, be32_get(v + 4));
	default:
		return EOPNOTSUPP;
	}
}

void
ip_freemoptions(ip_moptions *list)
{
	mcast_slots::free_all<ingrentry>(reinterpret_cast<mbuf *>(list), in_remgroup);
}

} // namespace kernel
