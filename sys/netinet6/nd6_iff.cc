// Neighbour discovery under the IPv6 Ethernet families: attach and detach
// with the all-nodes filter, group filters, the family going down and
// up, a device's new link address, and the address requests that make a
// subnet's resolve route, the solicited-node and subnet-router anycast
// receive next hops, take an address's own MAC into the device filter
// and start duplicate address detection.

#include "netinet6/nd6.h"

#include "net/ether/if_ether.h"
#include "net/route/radix.h"
#include "net/rnh/rnh_resolve.h"
#include "net/route/route.h"
#include "net/route/route_ifdest.h"
#include "netinet/in_arp.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t all_nodes_mac[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
constexpr int MAC_PLEN = 48;
constexpr uint8_t RT_SUBNET = 7, RT_SUBNET_DOWN = 10, RT_HOST = 9, RT_HOST_DOWN = 12;
// A solicited-node group route belongs to its address and stays on the
// master routing engine.
constexpr uint8_t RTK_SOLICITED = RTKF_RE_LOCAL;
constexpr uint64_t FAMILY_DOWN_BITS = 0xc;

// Subnet resolve routes: host routes of 128 bits; neighbours hold their
// packets themselves.
const rtr_params nd_rtr_parms = {128, 5, 0};

// The MAC record shares the common route-data head.
static_assert(offsetof(rtdata_mac, rtd_kind) == offsetof(rtdata, rtd_kind));
static_assert(offsetof(rtdata_mac, rtd_maclen) == offsetof(rtdata, rtd_word));
static_assert(offsetof(rtdata_mac, rtd_mac) == offsetof(rtdata, rtd_word) + 2);

ifd *
dev_of(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr;
}

uint32_t
unit_index(const iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}

bool
keeps_no_filter(const ifd *d)
{
	return d == nullptr || d->ifd_ether == nullptr;
}

rt *
owning_route(const rnh *nh)
{
	return nh != nullptr ? static_cast<rt *>(nh->rnh_link) : nullptr;
}

bool
link_down(const iff *f)
{
	const ifl *l = f->iff_ifl;
	const ifd *d = dev_of(f);
	return (l != nullptr && (l->ifl_flags & IFF_DOWN_BITS)) ||
	    (d != nullptr && (d->ifd_ifflags & IFF_DOWN_BITS));
}

void
unlink_family(in6_ether_iff *e)
{
	if (e->nd_prev != nullptr)
		e->nd_prev->nd_next = e->nd_next;
	else if (nd_family_list == e)
		nd_family_list = e->nd_next;
	if (e->nd_next != nullptr)
		e->nd_next->nd_prev = e->nd_prev;
	e->nd_next = e->nd_prev = nullptr;
}

// A receive next hop of a solicited-node group or a subnet-router
// anycast address, attached.
rnh *
nd6_nhalloc(uint8_t type, iff *f, const uint8_t *addr, uint16_t plen)
{
	if (type == RNH_UNICAST) {
		kern_log(LOG_ERR, "%s: tried to allocate nexthop of type RNH_UNICAST", "nd6_nhalloc");
		return nullptr;
	}
	if (type != RNH_RECEIVE)
		return nullptr;
	bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *nh = rnh_alloc2_with_tag(ND6_NH_BASE, 0, priv ? 1 : 0);
	if (nh == nullptr)
		return nullptr;
	nd6_nh *n = ND(nh);
	nh->rnh_type = RNH_RECEIVE;
	nh->rnh_output = in6_recv_output;
	nh->rnh_iff = f;
	n->nd_sin6[0] = 28;
	n->nd_sin6[1] = AF_INET6_RT;
	memcpy(n->nd_sin6 + 8, addr, (plen + 7u) / 8u);
	nh->rnh_addr = n->nd_sin6;
	n->nd_list = ND6_NOLIST;
	if (rtb *t = nd6_family_rtb(f))
		nh->rnh_table = t->rtb_index;
	if (nd6_driver_nh(f, 1, nh) != 0) {
		rnh_free(nh);
		return nullptr;
	}
	rnh_attach(nh);
	return nh;
}

// Releases a receive next hop and the host route that holds it.
void
nhalloc_free(rtb *t, iff *f, rnh *nh)
{
	if (nh == nullptr)
		return;
	(void)nd6_driver_nh(f, 3, nh);
	if (rt *r = owning_route(nh)) {
		nh->rnh_link = nullptr;
		rt_delete(t, r);
	}
	if (nh->rnh_refcnt == 0)
		rnh_free(nh);
	else
		rnh_detach(nh);
}

// Each subnet of the family once, through the address its resolve next
// hop names, with the subnet's resolve route.
template <class Fn>
void
for_each_subnet(iff *f, Fn fn)
{
	for (ifa *a = f->iff_addrs, *next; a != nullptr; a = next) {
		next = a->ifa_next;
		rt *sub = owning_route(a->ifa_remote_nh);
		if (sub != nullptr && a->ifa_remote_nh->rnh_ifa == a)
			fn(a, sub);
	}
}

void
walk_subnet(rtb *t, iff *f, rt *sub, rn_walk_fn fn, void *arg)
{
	if (t->rtb_ops != nullptr && t->rtb_ops->rn_walk != nullptr)
		t->rtb_ops->rn_walk(t, sub, 3, unit_index(f), nullptr, 0, fn, arg);
}

int
change_state_cb(void *arg, rt *r)
{
	return nd6_change_state(*static_cast<int *>(arg), r);
}

int
newaddr_cb(void *arg, rt *r)
{
	return nd6_newaddr(static_cast<iff *>(arg), r);
}

bool
is_neighbour(const rnh *nh)
{
	return nh != nullptr && nd6_is_nbr_type(nh) && (nh->rnh_flags & ND6F_ND);
}

int
point_subnet_at(rtb *t, iff *f, ifa *a, ifa *p)
{
	rnh *s = a->ifa_remote_nh;
	if (s == nullptr || p == nullptr || s->rnh_ifa == p)
		return 0;
	s->rnh_ifa = p;
	if (int e = nd6_driver_nh(f, 2, s))
		return e;
	rnh_change(s);
	if (rt *sub = owning_route(s))
		walk_subnet(t, f, sub, nd6_rtchange, p);
	return 0;
}

void
masked(const uint8_t *addr, unsigned plen, uint8_t out[16])
{
	memset(out, 0, 16);
	unsigned whole = plen / 8, rest = plen % 8;
	memcpy(out, addr, whole);
	if (rest != 0)
		out[whole] = uint8_t(addr[whole] & (0xff << (8 - rest)));
}

int
ifa_add(iff *f, rtb *t, const ifa_req *rq, ifa **out)
{
	ifa_slot local = ifa_req_slot(rq, 0), dst = ifa_req_slot(rq, 1);
	ifa_slot lladdr = ifa_req_slot(rq, 4);
	if (local.len == 0)
		return EINVAL;
	if (local.len != 128 || (dst.len != 0 && dst.len > 128))
		return EINVAL;
	uint32_t ifidx = unit_index(f);
	// A subnet may not swallow a longer one of the family.
	for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
		if (x->ifa_remote_nh != nullptr && dst.len != 0 && dst.len < x->ifa_plen &&
		    in6_same_prefix(dst.addr, x->ifa_dest, dst.len))
			return EADDRNOTAVAIL;
	// A learnt neighbour at our own address makes way; anything else at
	// the address refuses.
	rt *m = ip6_rtmatch(3, local.addr, ifidx, t);
	rnh *nbr = nullptr;
	if (m != nullptr && m->rt_plen == 128) {
		if (m->rt_nh == nullptr || !nd6_is_nbr_type(m->rt_nh) ||
		    !(m->rt_nh->rnh_flags & ND6F_ND))
			return EADDRINUSE;
		nbr = m->rt_nh;
	}
	// The address of the route's next hop heads the subnet the new
	// address falls in: its resolve route is shared.
	ifa *sib = m != nullptr && m->rt_nh != nullptr ? m->rt_nh->rnh_ifa : nullptr;
	if (sib != nullptr && (sib->ifa_iff != f || sib->ifa_remote_nh == nullptr))
		sib = nullptr;
	// The prefix, the address and the configured length are checked; a
	// longer prefix inside the subnet shares it (so no owner is given).
	if (int e = in6_chkaddrs(IN6_IFCLASS_MULTI, nullptr, rq->word, dst.len, dst.addr,
	    local.len, local.addr, false))
		return e;
	in6_ifa *a6 = in6_ifa_for_request(f, rq);
	if (a6 == nullptr)
		return ENOMEM;
	ifa *a = &a6->ia;
	memcpy(a->ifa_addr, local.addr, 16);
	if (sib != nullptr) {
		a->ifa_flags |= sib->ifa_flags & in6::IFAF_DEST_DOWN;
		a->ifa_remote_nh = sib->ifa_remote_nh;
		memcpy(a->ifa_dest, sib->ifa_dest, 16);
		a->ifa_plen = sib->ifa_plen;
	}
	rnh *l = nullptr, *sol = nullptr, *any = nullptr;
	rt *localrt = nullptr, *subrt = nullptr;
	uint8_t group[16];
	nd6_solicited_node(local.addr, group);
	bool group_filter = false, mac_filter = false;
	rtdata_mac *macrd = nullptr;
	int error = ENOMEM;
	auto undo = [&] {
		if (subrt != nullptr)
			rtr_delete(t, subrt);
		nhalloc_free(t, f, any);
		if (group_filter)
			(void)nd6_mfilter(f, 3, 128, group);
		nhalloc_free(t, f, sol);
		if (mac_filter)
			(void)nd6_delete_mac(dev_of(f), macrd->rtd_mac, f->iff_ifl);
		if (localrt != nullptr)
			rt_delete(t, localrt);
		if (macrd != nullptr)
			free(macrd, M_RTDATA);
		if (l != nullptr)
			(void)in6_nhfree(l, f);
		a->ifa_local_nh = nullptr;
		in6_ifa_free(a);
		return error;
	};
	if ((error = in6_nhlocal(local.addr, f, &l)) != 0)
		return undo();
	error = ENOMEM;
	a->ifa_local_nh = l;
	if ((sol = nd6_nhalloc(RNH_RECEIVE, f, group, 128)) == nullptr)
		return undo();
	sol->rnh_ifa = a;
	a->ifa_nd_nh = sol;
	// An address with a link address of its own: only a whole MAC, which
	// its host route carries and the device receives.
	if (lladdr.len != 0) {
		if (lladdr.len != MAC_PLEN)
			return undo();
		macrd = static_cast<rtdata_mac *>(malloc(sizeof(rtdata_mac), M_RTDATA,
		    M_NOWAIT | M_ZERO));
		if (macrd == nullptr)
			return undo();
		macrd->rtd_kind = RTD_KIND_MAC;
		macrd->rtd_maclen = MAC_PLEN;
		memcpy(macrd->rtd_mac, lladdr.addr, sizeof macrd->rtd_mac);
	}
	uint8_t htype = (a->ifa_flags & in6::IFAF_DEST_DOWN) ? RT_HOST_DOWN : RT_HOST;
	if ((localrt = rt_add(t, 128, local.addr, 0, htype, ifidx, 0, l,
	    reinterpret_cast<rtdata *>(macrd))) == nullptr)
		return undo();
	if (macrd != nullptr) {
		a->ifa_flags |= in6::IFAF_OWN_MAC;
		localrt->rt_kflags |= ND6_RTK_MAC;
		if ((error = nd6_add_mac(dev_of(f), macrd->rtd_mac, f->iff_ifl)) != 0)
			return undo();
		mac_filter = true;
		error = ENOMEM;
	}
	// The group may already have its route from another address.
	if (rt *gr = rt_add(t, 128, group, 0, RT_SUBNET, ifidx, 0, sol, nullptr)) {
		gr->rt_kflags |= RTK_SOLICITED;
		sol->rnh_link = gr;
	}
	if ((error = nd6_mfilter(f, 1, 128, group)) != 0)
		return undo();
	group_filter = true;
	error = ENOMEM;
	uint16_t plen = dst.len;
	if (plen > 126) {
		kern_log(LOG_INFO,
		    "Subnet router anycast address not added for interface address %s prefix length %d",
		    ip6_sprintf(local.addr), plen);
	} else if (plen != 0) {
		uint8_t anyaddr[16];
		masked(local.addr, plen, anyaddr);
		rt *ex = ip6_rtfind(anyaddr, RT_HOST, ifidx, 0, 0, t);
		if (ex == nullptr) {
			if ((any = nd6_nhalloc(RNH_RECEIVE, f, anyaddr, 128)) == nullptr)
				return undo();
			any->rnh_ifa = a;
			if (rt *ar = rt_add(t, 128, anyaddr, 0, RT_SUBNET, ifidx, 0, any, nullptr))
				any->rnh_link = ar;
			else
				return undo();
			a->ifa_mcast_nh = any;	// the address's subnet-router anycast
		}
	}
	if (sib == nullptr && plen != 0) {
		uint8_t net[16];
		masked(dst.addr, plen, net);
		subrt = rtr_add(t, plen, net, RT_SUBNET, ifidx, 0, a, &nd_rtr_parms, nd6_resolve,
		    nullptr);
		if (subrt == nullptr)
			return undo();
		a->ifa_remote_nh = subrt->rt_nh;
		memcpy(a->ifa_dest, net, 16);
		a->ifa_plen = uint8_t(plen);
	}
	if (nbr != nullptr)
		nd6_free(ND(nbr), 1);
	ifa *p = in6_ifaadd(f, a);
	(void)point_subnet_at(t, f, a, p);
	// The address is tried for duplicates before it is used; one with a
	// MAC of its own is not.
	if (!(a->ifa_flags & in6::IFAF_OWN_MAC)) {
		a6->ia6_lifetime[0] = a6->ia6_lifetime[1] = 0xffffffff;
		a6->ia6_ndflags |= IN6_IFF_TENTATIVE;
		nd6_dad_start(a, 2 * hz);
	}
	*out = a;
	return 0;
}

int
ifa_remove(iff *f, rtb *t, const ifa_req *rq)
{
	ifa_slot local = ifa_req_slot(rq, 0);
	if (local.len != 128)
		return EINVAL;
	ifa *a = nullptr;
	for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
		if (x->ifa_local_nh != nullptr && memcmp(x->ifa_addr, local.addr, 16) == 0)
			a = x;
	if (a == nullptr) {
		kern_log(LOG_ERR, "%s: could not find ifa to delete", "nd6_ifarequest");
		return EINVAL;
	}
	uint32_t ifidx = unit_index(f);
	rt *r = ip6_rtfind(local.addr, RT_HOST << 4 | RT_HOST_DOWN, ifidx, RTD_KIND_MAC, 0, t);
	if (r == nullptr || r->rt_nh != a->ifa_local_nh)
		r = ip6_rtfind(local.addr, RT_HOST << 4 | RT_HOST_DOWN, ifidx, 0, 0, t);
	if (r != nullptr && r->rt_nh == a->ifa_local_nh) {
		// The address's own MAC leaves the device filter with its route.
		rtdata *d = r->rt_data;
		if (d != nullptr && d->rtd_kind == RTD_KIND_MAC)
			(void)nd6_delete_mac(dev_of(f), reinterpret_cast<rtdata_mac *>(d)->rtd_mac,
			    f->iff_ifl);
		else
			d = nullptr;
		rt_delete(t, r);
		if (d != nullptr)
			free(d, M_RTDATA);
	}
	ifa *p = in6_ifadelete(f, a);
	if (rnh *s = a->ifa_remote_nh) {
		if (p != nullptr) {
			(void)point_subnet_at(t, f, a, p);
		} else {
			// No primary is left: the remaining sharers, if any, all have a
			// MAC of their own, and the last of them takes the subnet.
			ifa *last = nullptr;
			for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
				if (x->ifa_remote_nh == s)
					last = x;
			if (last == nullptr) {
				if (rt *sub = owning_route(s)) {
					walk_subnet(t, f, sub, nd6_rtdelete, nullptr);
					rtr_delete(t, sub);
				}
			} else if (s->rnh_ifa == a) {
				(void)point_subnet_at(t, f, a, last);
			}
		}
	}
	nd6_intf_del_learntnh(f, a->ifa_addr, nullptr, 0);
	nd6_dad_delete(a);
	uint8_t group[16];
	nd6_solicited_node(a->ifa_addr, group);
	(void)nd6_mfilter(f, 3, 128, group);
	bool owned_route = a->ifa_nd_nh != nullptr && a->ifa_nd_nh->rnh_link != nullptr;
	nhalloc_free(t, f, a->ifa_nd_nh);
	a->ifa_nd_nh = nullptr;
	// Addresses that share the group (their last 24 bits) keep receiving
	// it: the next one's receive next hop takes the route.
	for (ifa *x = f->iff_addrs; owned_route && x != nullptr; x = x->ifa_next) {
		rnh *sol = x->ifa_nd_nh;
		if (sol == nullptr || sol->rnh_link != nullptr ||
		    memcmp(x->ifa_addr + 13, a->ifa_addr + 13, 3) != 0)
			continue;
		if (rt *gr = rt_add(t, 128, group, 0, RT_SUBNET, ifidx, 0, sol, nullptr)) {
			gr->rt_kflags |= RTK_SOLICITED;
			sol->rnh_link = gr;
		}
		break;
	}
	nhalloc_free(t, f, a->ifa_mcast_nh);
	a->ifa_mcast_nh = nullptr;
	in6_ifa_release(f, a);
	return 0;
}

} // namespace

int
nd6_add_mac(ifd *d, const uint8_t *mac, ifl *l)
{
	if (keeps_no_filter(d))
		return 0;
	int error = ether_da_prefix_filter(d, MAC_PLEN, mac, l, true);
	if (error != 0) {
		char text[18];
		snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
		    mac[3], mac[4], mac[5]);
		kern_log(LOG_ERR, "%s: %s ifd_mfilter failed for mac %s error (%d)\n", "nd6_add_mac",
		    d->ifd_name, text, error);
		(void)ether_da_prefix_filter(d, MAC_PLEN, mac, l, false);
	}
	return error;
}

int
nd6_delete_mac(ifd *d, const uint8_t *mac, ifl *l)
{
	if (keeps_no_filter(d))
		return 0;
	return ether_da_prefix_filter(d, MAC_PLEN, mac, l, false);
}

const uint8_t *
nd6_ifa_mac(const ifa *a)
{
	if (a == nullptr || !(a->ifa_flags & in6::IFAF_OWN_MAC) || a->ifa_iff == nullptr)
		return nullptr;
	rt *r = ip6_rtfind(a->ifa_addr, RT_HOST << 4 | RT_HOST_DOWN, unit_index(a->ifa_iff),
	    RTD_KIND_MAC, 0, nd6_family_rtb(a->ifa_iff));
	if (r == nullptr || r->rt_nh != a->ifa_local_nh || r->rt_data == nullptr ||
	    r->rt_data->rtd_kind != RTD_KIND_MAC)
		return nullptr;
	return reinterpret_cast<const rtdata_mac *>(r->rt_data)->rtd_mac;
}

rtdata_nh *
nd6_ndrtd_alloc(rtb *t, iff *f, const uint8_t *addr)
{
	auto *d = static_cast<rtdata_nh *>(malloc(sizeof(rtdata_nh), M_RTDATA, M_NOWAIT | M_ZERO));
	if (d == nullptr)
		return nullptr;
	d->rtd_kind = RTD_KIND_NH;
	uint8_t group[16];
	nd6_solicited_node(addr, group);
	rnh *sol = nd6_nhalloc(RNH_RECEIVE, f, group, 128);
	if (sol == nullptr) {
		free(d, M_RTDATA);
		return nullptr;
	}
	// Its own route of the group, beside those of addresses that share it.
	if (rt *gr = rt_add(t, 128, group, 0, RT_SUBNET, unit_index(f), 0, sol, nullptr)) {
		gr->rt_kflags |= RTK_SOLICITED;
		sol->rnh_link = gr;
	}
	if (nd6_mfilter(f, 1, 128, group) != 0) {
		nhalloc_free(t, f, sol);
		free(d, M_RTDATA);
		return nullptr;
	}
	d->rtd_nh = sol;
	return d;
}

void
nd6_ndrtd_free(rtb *t, iff *f, rtdata_nh *d)
{
	if (d == nullptr)
		return;
	if (rnh *sol = d->rtd_nh) {
		(void)nd6_mfilter(f, 3, 128, nd6_addr(ND(sol)));
		nhalloc_free(t, f, sol);
	}
	free(d, M_RTDATA);
}

void
nd6_solicited_node(const uint8_t *addr, uint8_t out[16])
{
	static const uint8_t prefix[13] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xff};
	memcpy(out, prefix, 13);
	memcpy(out + 13, addr + 13, 3);
}

int
nd6_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr || f == nullptr)
		return EINVAL;
	if (rq->a[3].addr != nullptr && rq->a[3].len != 0)
		return EINVAL;
	rtb *t = nd6_family_rtb(f);
	if (t == nullptr)
		return ENOENT;
	ifa_slot local = ifa_req_slot(rq, 0), dst = ifa_req_slot(rq, 1);
	ifa *res = nullptr;
	int error;
	switch (op) {
	case 1:
		error = ifa_add(f, t, rq, &res);
		break;
	case 2:
		return EOPNOTSUPP;	// changes come only from a master's replication
	case 3:
		return ifa_remove(f, t, rq);
	default:
		return in6_ifa_get_op(f, op, dst.addr, dst.len, local.addr, local.len, out);
	}
	if (error == 0 && out != nullptr)
		*out = res;
	return error;
}

int
nd6_mfilter(iff *f, int op, uint16_t plen, const uint8_t *group)
{
	if (plen < 8 || plen > 128 || group == nullptr || !in6_is_multicast(group))
		return EINVAL;
	if (op != 1 && op != 3)
		return EINVAL;
	uint8_t mac[6] = {0x33, 0x33, 0, 0, 0, 0};
	int bits = 16;
	if (plen == 128) {
		memcpy(mac + 2, group + 12, 4);
		bits = MAC_PLEN;
	} else if (plen >= 96) {
		bits = plen - 80;
		unsigned have = unsigned(plen - 96);
		for (unsigned i = 0; i < 4; i++) {
			unsigned take = have >= 8 * (i + 1) ? 8 : have > 8 * i ? have - 8 * i : 0;
			mac[2 + i] = take == 0 ? 0 : uint8_t(group[12 + i] & (0xff << (8 - take)));
		}
	}
	ifd *d = dev_of(f);
	if (keeps_no_filter(d))
		return 0;
	return ether_da_prefix_filter(d, bits, mac, f->iff_ifl, op == 1);
}

int
nd6_iffattach(ifl *l, iff *f)
{
	if (!nd6_init_done)
		nd6_init();
	ifd *d = l->ifl_ifd;
	bool filtered = !keeps_no_filter(d);
	if (filtered)
		if (int error = ether_da_prefix_filter(d, MAC_PLEN, all_nodes_mac, l, true))
			return error;
	auto undo = [&](int error) {
		if (filtered)
			(void)ether_da_prefix_filter(d, MAC_PLEN, all_nodes_mac, l, false);
		return error;
	};
	if (int error = iff_attach(l, f))
		return undo(error);
	if (nd6_family_rtb(f) == nullptr) {
		iff_detach(f);
		return undo(ENOENT);
	}
	in6_ether_iff *e = ND_IFF(f);
	static const uint8_t all_nodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	rtb *t = nd6_family_rtb(f);
	e->nd_allnodes_nh = nd6_nhalloc(RNH_RECEIVE, f, all_nodes, 128);
	if (e->nd_allnodes_nh == nullptr) {
		iff_detach(f);
		return undo(ENOMEM);
	}
	if (rt *r = rt_add(t, 128, all_nodes, 0, RT_SUBNET, l->ifl_index, 0, e->nd_allnodes_nh,
	    nullptr)) {
		e->nd_allnodes_nh->rnh_link = r;
	} else {
		nhalloc_free(t, f, e->nd_allnodes_nh);
		e->nd_allnodes_nh = nullptr;
		iff_detach(f);
		return undo(ENOMEM);
	}
	e->nd_basereachable = ND6_BASE_REACHABLE;
	e->nd_reachable = nd6_compute_reachable(ND6_BASE_REACHABLE);
	e->nd_retrans = ND6_RETRANS;
	e->nd_flags = 3;
	e->nd_recalc = 0;
	e->nd_chlim = ND6_CHLIM;
	e->nd_prev = nullptr;
	e->nd_next = nullptr;
	in6_ether_iff **tail = &nd_family_list;
	in6_ether_iff *prev = nullptr;
	while (*tail != nullptr) {
		prev = *tail;
		tail = &(*tail)->nd_next;
	}
	e->nd_prev = prev;
	*tail = e;
	return 0;
}

void
nd6_iffdetach(iff *f)
{
	if (nd6_family_rtb(f) == nullptr)
		panic("nd6_iffdetach: NULL route table obtained \n");
	ifl *l = f->iff_ifl;
	ifd *d = dev_of(f);
	// Neighbours of the family go with it.
	for (uint8_t list = ND6_LIST_STATIC; list <= ND6_LIST_DYNAMIC; list++) {
		for (nd6_nh *n = nd6_list_first(list), *next; n != nullptr; n = next) {
			next = nd6_list_next(n);
			if (n->base.rnh_iff == f)
				nd6_free(n, 1);
		}
	}
	in6_ether_iff *e = ND_IFF(f);
	nhalloc_free(nd6_family_rtb(f), f, e->nd_allnodes_nh);
	e->nd_allnodes_nh = nullptr;
	if (!keeps_no_filter(d))
		(void)ether_da_prefix_filter(d, MAC_PLEN, all_nodes_mac, l, false);
	unlink_family(e);
	iff_detach(f);
}

int
nd6_rtdelete(void *, rt *r)
{
	if (r->rt_plen == 128 && is_neighbour(r->rt_nh))
		nd6_free(ND(r->rt_nh), 1);
	return 0;
}

int
nd6_rtchange(void *arg, rt *r)
{
	rnh *nh = r->rt_nh;
	auto *a = static_cast<ifa *>(arg);
	// Receive next hops stay with the address that made them.
	if (nh == nullptr || nh->rnh_type == RNH_LOCAL || nh->rnh_type == RNH_RECEIVE ||
	    (nh->rnh_flags & 0x02) || nh->rnh_ifa == a)
		return 0;
	nh->rnh_ifa = a;
	(void)nd6_driver_nh(nh->rnh_iff, 2, nh);
	rnh_change(nh);
	return 0;
}

int
nd6_change_state(int level, rt *r)
{
	uint8_t want = level != 0 ? RT_HOST_DOWN : RT_HOST;
	if (r->rt_plen != 128 || (r->rt_type != RT_HOST && r->rt_type != RT_HOST_DOWN) ||
	    r->rt_type == want)
		return 0;
	rnh *nh = r->rt_nh;
	// A configured entry keeps its link address across a flap.
	if (is_neighbour(nh) && !(nh->rnh_flags & ND6F_STATIC)) {
		nd6_nh *n = ND(nh);
		if (level == 2 && nh->rnh_refcnt <= 1) {
			nd6_free(n, 1);
			return 0;
		}
		nd6_irb_unbind(nh);
		(void)nd6_park_retry(n, nd6_now(), true);
	}
	rtb *t = nh != nullptr ? nd6_family_rtb(nh->rnh_iff) : nullptr;
	if (t == nullptr)
		t = rt_table_find(AF_INET6_RT, r->rt_tableid);
	if (t == nullptr)
		panic("nd6_change_state: NULL route table obtained \n");
	rt_retype(t, r, want);
	return 0;
}

int
nd6_iffchange(iff *f, uint32_t mtu, uint64_t flags, uint32_t)
{
	bool was_down = (f->iff_flags & FAMILY_DOWN_BITS) != 0;
	f->iff_mtu = mtu;
	f->iff_flags = flags;
	bool down = (flags & FAMILY_DOWN_BITS) != 0;
	rtb *t = nd6_family_rtb(f);
	if (was_down != down && t != nullptr) {
		int level = !down ? 0 : link_down(f) ? 2 : 1;
		for_each_subnet(f, [&](ifa *, rt *sub) {
			rt_retype(t, sub, down ? RT_SUBNET_DOWN : RT_SUBNET);
			walk_subnet(t, f, sub, change_state_cb, &level);
		});
	}
	iff_change(f);
	return 0;
}

int
nd6_newaddr(iff *f, rt *r)
{
	rnh *nh = r->rt_nh;
	if (nh == nullptr || r->rt_plen != 128)
		return 0;
	if (nh->rnh_type == RNH_UNICAST && is_neighbour(nh)) {
		const in6_link_procs *lp = in6_linkprocs(f);
		const uint8_t *mac = nd6_lladdr(f);
		if (lp->setlocal != nullptr && mac != nullptr)
			lp->setlocal(nh, mac, dev_of(f));
		(void)nd6_driver_nh(f, 2, nh);
		rnh_change(nh);
		return 0;
	}
	if (nh->rnh_type != RNH_LOCAL)
		return 0;
	// The local next hop names the table's local record: the family's own
	// record is the one that holds it.
	ifa *a = f->iff_addrs;
	while (a != nullptr && a->ifa_local_nh != nh)
		a = a->ifa_next;
	// One still under (or failed) duplicate detection is not ours to
	// announce.
	if (a == nullptr || !ip6_unsolicited_na || !in6_ifa_ready(a))
		return 0;
	uint8_t all[16] = {0xff, 0x02};
	all[15] = 1;
	// An address with a MAC of its own keeps announcing that one.
	uint8_t sdl[76];
	const uint8_t *sdlp = nd6_mac_sdl(nd6_ifa_mac(a), sdl);
	nd6_na_output(f, all, a->ifa_addr, ip6_forwarding ? 0xa0 : 0x20, 1, sdlp);
	return 0;
}

void
nd6_ifaddrchange(iff *f)
{
	rtb *t = nd6_family_rtb(f);
	if (t == nullptr || nd6_lladdr(f) == nullptr)
		return;
	for_each_subnet(f, [&](ifa *, rt *sub) { walk_subnet(t, f, sub, newaddr_cb, f); });
	// Neighbours learnt from outside every subnet lie under none.
	for (nd6_nh *n = nd6_list_first(ND6_LIST_DYNAMIC); n != nullptr; n = nd6_list_next(n))
		if (n->base.rnh_iff == f && (n->base.rnh_flags & ND6F_LEARNT))
			if (rt *r = owning_route(&n->base))
				(void)nd6_newaddr(f, r);
}

} // namespace kernel
