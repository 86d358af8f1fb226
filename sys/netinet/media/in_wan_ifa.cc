// Address requests of the WAN units (ATM, PPP, Cisco HDLC, PPPoE): each
// address has its local next hop, a subnet route through a next hop of
// the medium, and with a broadcast address the /32 routes of the
// broadcast and network addresses. PPP units may name a destination
// profile in the request's fifth pair; an address IPCP negotiated is the
// family's first. Nothing of an add that fails remains.

#include "netinet/media/in_wan_ifa.h"

#include "net/route/radix.h"
#include "net/route/route.h"
#include "netinet/in_caps.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_uppp.h"
#include "netinet/in_procs.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

MALLOC_DECLARE(M_IFADDR);

struct in_wan_profile {
	in_wan_profile *next;
	ifa *a;
	void *profile;
};

namespace {

constexpr uint8_t RT_IFROUTE = 7, RT_IFHOST = 9;
constexpr uint16_t RTF_IFSUBNET = 0x200;
constexpr uint16_t IN_WAN_IFA_FLAGS = 0x513;
constexpr uint16_t IN_WAN_IFA_CHANGE = 0x503;

using request = in_ifa_request;

uint32_t
word_of(const ifa_slot &p)
{
	return p.len != 0 ? be32_get(p.addr) : 0xdeadbeef;
}

in_wan_profile **
profile_slot(iff *f, ifa *a)
{
	for (in_wan_profile **p = in_wan_profiles(f); *p != nullptr; p = &(*p)->next)
		if ((*p)->a == a)
			return p;
	return nullptr;
}

void
profile_drop(iff *f, ifa *a)
{
	in_wan_profile **p = profile_slot(f, a);
	if (p == nullptr)
		return;
	in_wan_profile *x = *p;
	*p = x->next;
	uppp_del_dest_profile(x->profile);
	free(x, M_IFADDR);
}

int
profile_add(iff *f, ifa *a, const ifa_slot &fifth)
{
	void *prof = nullptr;
	if (int e = uppp_add_dest_profile(f->iff_ifl, f, fifth.addr, fifth.len, &prof))
		return e;
	auto *x = static_cast<in_wan_profile *>(malloc(sizeof(in_wan_profile), M_IFADDR,
	    M_NOWAIT | M_ZERO));
	if (x == nullptr) {
		uppp_del_dest_profile(prof);
		return ENOMEM;
	}
	in_wan_profile **head = in_wan_profiles(f);
	x->a = a;
	x->profile = prof;
	x->next = *head;
	*head = x;
	return 0;
}

// Removes a next hop's route and the next hop.
void
drop_nh(rtb *t, rnh *nh)
{
	if (nh == nullptr)
		return;
	if (auto *r = static_cast<rt *>(nh->rnh_link); r != nullptr && t != nullptr)
		rt_delete(t, r);
	nh->rnh_addr = nullptr;
	rnh_detach(nh);
}

// Undoes an address record's next hops, profile and record.
void
teardown(iff *f, rtb *t, in_ifa *a)
{
	drop_nh(t, a->ia.ifa_nd_nh);
	drop_nh(t, a->ia.ifa_mcast_nh);
	drop_nh(t, a->ia.ifa_remote_nh);
	a->ia.ifa_nd_nh = a->ia.ifa_mcast_nh = a->ia.ifa_remote_nh = nullptr;
	if (a->ia.ifa_local_nh != nullptr)
		(void)in_nhfree(a->ia.ifa_local_nh, f);
	a->ia.ifa_local_nh = nullptr;
	profile_drop(f, &a->ia);
	in_ifa_free(&a->ia);
}

// A /32 route to addr through a new next hop of kind.
int
host_route(const in_wan_ifa_ops *ops, iff *f, rtb *t, in_ifa *a, int kind, const uint8_t *addr,
    rnh **out)
{
	rnh *nh = ops->nhalloc(kind, f, addr, &a->ia);
	if (nh == nullptr)
		return ENOMEM;
	if (kind == RNH_RECEIVE)
		nh->rnh_table = f->iff_rtbindex;
	rt *r = rt_add(t, 32, addr, 0, RT_IFHOST, f->iff_ifl->ifl_index, 0, nh, nullptr);
	if (r == nullptr) {
		rnh_detach(nh);
		return ENOMEM;
	}
	nh->rnh_link = r;
	*out = nh;
	return 0;
}

int
add(const in_wan_ifa_ops *ops, iff *f, rtb *t, const request &q, ifa *found, ifa **out)
{
	if (found != nullptr)
		return EEXIST;
	const bool ppp = ops->ppp(f);
	if (q.fifth.len != 0 && !ppp)
		return EINVAL;
	uint8_t bcast[4] = {}, net[4] = {};
	const bool want_b = q.bcast.len != 0;
	if (int e = in_chkaddrs(IN_CLASS_LOCAL, nullptr, q.cfglen, q.dst.len, q.dst.addr,
	    q.local.len, q.local.addr, q.bcast.len, q.bcast.addr, want_b ? bcast : nullptr,
	    want_b ? net : nullptr))
		return e;
	const in_uppp_unit st = uppp_unit_state(f->iff_ifl);
	in_ifa *a = in_ifa_alloc(f);
	if (a == nullptr)
		return ENOMEM;
	a->ia.ifa_flags = q.flags & IN_WAN_IFA_FLAGS;
	if (q.local.len != 0) {
		rnh *l = nullptr;
		if (int e = in_nhlocal(q.req, q.local.addr, f, &l)) {
			in_ifa_free(&a->ia);
			return e;
		}
		a->ia.ifa_local_nh = l;
		__builtin_memcpy(a->ia.ifa_addr, q.local.addr, 4);
		a->ia_plen = q.cfglen;
	}
	int error = 0;
	if (q.fifth.len != 0 && ppp && !st.aggregate &&
	    !((q.flags & IFARQ_FLAG_MASTER_CLEARS) && in_is_master()))
		error = profile_add(f, &a->ia, q.fifth);
	if (error == 0 && q.dst.len != 0) {
		uint8_t dnet[4];
		be32_put(dnet, be32_get(q.dst.addr) & in_mask(q.dst.len));
		rt *r = nullptr;
		rnh *sn = nullptr;
		if (t->rtb_ops->rn_find(t, q.dst.len, dnet, 0, 0, 0, 0) != nullptr)
			error = EADDRINUSE;
		else if ((sn = ops->nhalloc(ops->subnet_kind(f), f, dnet, &a->ia)) == nullptr)
			error = ENOMEM;
		else if ((r = rt_add(t, q.dst.len, dnet, 0, RT_IFROUTE, f->iff_ifl->ifl_index,
		    RTF_IFSUBNET, sn, nullptr)) == nullptr) {
			rnh_detach(sn);
			error = ENOMEM;
		}
		if (error == 0) {
			sn->rnh_link = r;
			a->ia.ifa_remote_nh = sn;
			__builtin_memcpy(a->ia.ifa_dest, dnet, 4);
			a->ia.ifa_plen = uint8_t(q.dst.len);
		}
	}
	if (error == 0 && want_b && q.dst.len >= 1 && q.dst.len <= 30) {
		error = host_route(ops, f, t, a, ops->bcast_kind(f), bcast, &a->ia.ifa_mcast_nh);
		if (error == 0)
			error = host_route(ops, f, t, a, RNH_RECEIVE, net, &a->ia.ifa_nd_nh);
	}
	if (error != 0) {
		teardown(f, t, a);
		return error;
	}
	in_media_owner_moved(ops->rtchange, f, t, &a->ia, in_ifaadd(f, &a->ia));
	*out = &a->ia;
	return 0;
}

int
change(const in_wan_ifa_ops *ops, iff *f, const request &q, ifa *a)
{
	if (int e = ops->change_ok(f))
		return e;
	if (a == nullptr)
		return ENOENT;
	const uint16_t want = q.flags & IN_WAN_IFA_CHANGE;
	if ((a->ifa_flags & IN_WAN_IFA_CHANGE) != want) {
		a->ifa_flags = uint16_t((a->ifa_flags & ~IN_WAN_IFA_CHANGE) | want);
		ifa_changed(a);
		in_media_owner_moved(ops->rtchange, f, in_iff_rtb(f), a, in_ifachangef(f, a));
	}
	return 0;
}

void
debug_log(iff *f, int op, const request &q, int error)
{
	timeval tv;
	getmicrouptime(&tv);
	const char *dev = f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr ?
	    f->iff_ifl->ifl_ifd->ifd_name : "";
	kern_log(LOG_DEBUG,
	    "%3ld.%06ld %s: ifa request op %d local %08x/%d dest %08x/%d cfplen %d; err = %d.\n",
	    long(tv.tv_sec % 100), long(tv.tv_usec), dev, op, word_of(q.local), q.local.len,
	    word_of(q.dst), q.dst.len, q.cfglen, error);
}

} // namespace

in_wan_profile **
in_wan_profiles(iff *f)
{
	// The medium's state word of the family holds the list.
	return reinterpret_cast<in_wan_profile **>(&reinterpret_cast<in_iff *>(f)->ii_media);
}

void
in_wan_profiles_release(iff *f)
{
	in_wan_profile **head = in_wan_profiles(f);
	while (in_wan_profile *x = *head) {
		*head = x->next;
		uppp_del_dest_profile(x->profile);
		free(x, M_IFADDR);
	}
}

int
in_wan_ifa_request(const in_wan_ifa_ops *ops, iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (f == nullptr || rq == nullptr || f->iff_ifl == nullptr)
		return EINVAL;
	const request q = in_ifa_decode(rq);
	rtb *t = in_iff_rtb(f);
	const in_uppp_unit st = uppp_unit_state(f->iff_ifl);
	ifa *found = ops->ppp(f) && st.addr_negotiated && !st.aggregate ? f->iff_addrs :
	    in_ifaget(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len);
	ifa *res = nullptr;
	int error = 0;
	switch (op) {
	case 1:
		error = t == nullptr ? ENOENT : add(ops, f, t, q, found, &res);
		break;
	case 2:
		error = change(ops, f, q, found);
		res = found;
		break;
	case 3: {
		if (found == nullptr) {
			error = ENOENT;
			break;
		}
		(void)in_ifadelete(f, found);
		if (rnh *s = found->ifa_remote_nh; s != nullptr && ops->subnet_gone != nullptr)
			if (auto *sub = static_cast<rt *>(s->rnh_link); sub != nullptr && t != nullptr)
				ops->subnet_gone(f, t, sub);
		teardown(f, t, in_ifa_of(found));
		break;
	}
	case 4:
		res = found;
		error = res != nullptr ? 0 : ENOENT;
		break;
	case 5:
		res = in_ifagetnext(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len);
		error = res != nullptr ? 0 : ENOENT;
		break;
	default:
		error = EOPNOTSUPP;
	}
	if (ops->debug != nullptr && *ops->debug)
		debug_log(f, op, q, error);
	if (error == 0 && out != nullptr)
		*out = res;
	return error;
}

} // namespace kernel
