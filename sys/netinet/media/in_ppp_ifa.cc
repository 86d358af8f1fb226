// Address requests of the PPP-carrying units (PPP, Cisco HDLC, PPPoE):
// each address has its local next hop, a subnet route through a unicast
// next hop of its own, and with a broadcast address the /32 routes of the
// broadcast and network addresses. PPP units may name a destination
// profile in the request's fifth pair; an address IPCP negotiated is the
// family's first. Nothing of an add that fails remains.

#include "netinet/media/in_ppp.h"

#include "net/radix.h"
#include "net/route.h"
#include "netinet/in_caps.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/media/in_uppp.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

MALLOC_DECLARE(M_IFADDR);

int ppp_debug;
SYSCTL_DECL(_net_link);
SYSCTL_NODE(_net_link, OID_AUTO, ppp, CTLFLAG_RW, nullptr, "PPP");
SYSCTL_INT(_net_link_ppp, OID_AUTO, debug, CTLFLAG_RW, &ppp_debug, 0, "PPP debug option");

struct in_sppp_profile {
	in_sppp_profile *next;
	ifa *a;
	void *profile;
};

namespace {

constexpr uint8_t RT_IFROUTE = 7, RT_IFHOST = 9;
constexpr uint16_t RTF_IFSUBNET = 0x200;
constexpr uint16_t IN_SPPP_IFA_FLAGS = 0x513;
constexpr uint16_t IN_SPPP_IFA_CHANGE = 0x503;

struct pair {
	uint16_t len;
	const uint8_t *addr;
};
struct request {
	pair local, dst, bcast, fifth;
	uint16_t cfglen, flags;
	const net_request *req;
};

request
decode(const ifa_req *rq)
{
	auto p = [&](int i) {
		return pair{rq->a[i].addr != nullptr ? uint16_t(rq->a[i].len) : uint16_t(0), rq->a[i].addr};
	};
	return {p(0), p(1), p(2), p(3), rq->word, rq->flags, rq->req};
}

uint32_t
word_of(const pair &p)
{
	return p.len != 0 ? in_be32(p.addr) : 0xdeadbeef;
}

bool
on_ppp_device(const iff *f)
{
	return f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr &&
	    f->iff_ifl->ifl_ifd->ifd_encaps == IFD_ENCAP_PPP;
}

in_sppp_profile **
profile_slot(iff *f, ifa *a)
{
	auto *in = reinterpret_cast<in_sppp_iff *>(f);
	for (in_sppp_profile **p = &in->sp_profiles; *p != nullptr; p = &(*p)->next)
		if ((*p)->a == a)
			return p;
	return nullptr;
}

void
profile_drop(iff *f, ifa *a)
{
	in_sppp_profile **p = profile_slot(f, a);
	if (p == nullptr)
		return;
	in_sppp_profile *x = *p;
	*p = x->next;
	uppp_del_dest_profile(x->profile);
	free(x, M_IFADDR);
}

int
profile_add(iff *f, ifa *a, const pair &fifth)
{
	void *prof = nullptr;
	if (int e = uppp_add_dest_profile(f->iff_ifl, f, fifth.addr, fifth.len, &prof))
		return e;
	auto *x = static_cast<in_sppp_profile *>(malloc(sizeof(in_sppp_profile), M_IFADDR,
	    M_NOWAIT | M_ZERO));
	if (x == nullptr) {
		uppp_del_dest_profile(prof);
		return ENOMEM;
	}
	auto *in = reinterpret_cast<in_sppp_iff *>(f);
	x->a = a;
	x->profile = prof;
	x->next = in->sp_profiles;
	in->sp_profiles = x;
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
host_route(const in_sppp_ifa_ops *ops, iff *f, rtb *t, in_ifa *a, int kind, const uint8_t *addr,
    rnh **out)
{
	in_sppp_nh *sn = ops->nhalloc(kind, f, addr, 0, &a->ia);
	if (sn == nullptr)
		return ENOMEM;
	rnh *nh = &sn->base;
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
add(const in_sppp_ifa_ops *ops, iff *f, rtb *t, const request &q, ifa *found, ifa **out)
{
	if (found != nullptr)
		return EEXIST;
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
	a->ia.ifa_flags = q.flags & IN_SPPP_IFA_FLAGS;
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
	if (q.fifth.len != 0 && !st.aggregate &&
	    !((q.flags & IFARQ_FLAG_MASTER_CLEARS) && in_is_master()))
		error = profile_add(f, &a->ia, q.fifth);
	if (error == 0 && q.dst.len != 0) {
		uint8_t dnet[4];
		in_put32(dnet, in_be32(q.dst.addr) & in_mask(q.dst.len));
		rt *r = nullptr;
		in_sppp_nh *sn = nullptr;
		if (t->rtb_ops->rn_find(t, q.dst.len, dnet, 0, 0, 0, 0) != nullptr)
			error = EADDRINUSE;
		else if ((sn = ops->nhalloc(RNH_UNICAST, f, dnet, 0, &a->ia)) == nullptr)
			error = ENOMEM;
		else if ((r = rt_add(t, q.dst.len, dnet, 0, RT_IFROUTE, f->iff_ifl->ifl_index,
		    RTF_IFSUBNET, &sn->base, nullptr)) == nullptr) {
			rnh_detach(&sn->base);
			error = ENOMEM;
		}
		if (error == 0) {
			sn->base.rnh_link = r;
			a->ia.ifa_remote_nh = &sn->base;
			__builtin_memcpy(a->ia.ifa_dest, dnet, 4);
			a->ia.ifa_plen = uint8_t(q.dst.len);
		}
	}
	if (error == 0 && want_b && q.dst.len >= 1 && q.dst.len <= 30) {
		error = host_route(ops, f, t, a, RNH_BCAST, bcast, &a->ia.ifa_mcast_nh);
		if (error == 0)
			error = host_route(ops, f, t, a, RNH_RECEIVE, net, &a->ia.ifa_nd_nh);
	}
	if (error != 0) {
		teardown(f, t, a);
		return error;
	}
	(void)in_ifaadd(f, &a->ia);
	*out = &a->ia;
	return 0;
}

int
change(const in_sppp_ifa_ops *ops, iff *f, const request &q, ifa *a)
{
	ifl *l = f->iff_ifl;
	const in_uppp_unit st = uppp_unit_state(l);
	if (!ops->changes || st.aggregate || !on_ppp_device(f) || (st.state & UPPP_STATE_NOT_RUN) ||
	    !is_ppp_runnable(l))
		return EOPNOTSUPP;
	if (a == nullptr)
		return ENOENT;
	const uint16_t want = q.flags & IN_SPPP_IFA_CHANGE;
	if ((a->ifa_flags & IN_SPPP_IFA_CHANGE) != want) {
		a->ifa_flags = uint16_t((a->ifa_flags & ~IN_SPPP_IFA_CHANGE) | want);
		ifa_changed(a);
		(void)in_ifachangef(f, a);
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

void
in_sppp_profiles_release(iff *f)
{
	auto *in = reinterpret_cast<in_sppp_iff *>(f);
	while (in_sppp_profile *x = in->sp_profiles) {
		in->sp_profiles = x->next;
		uppp_del_dest_profile(x->profile);
		free(x, M_IFADDR);
	}
}

int
in_sppp_ifa_request(const in_sppp_ifa_ops *ops, iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (f == nullptr || rq == nullptr || f->iff_ifl == nullptr)
		return EINVAL;
	const request q = decode(rq);
	rtb *t = in_iff_rtb(f);
	const in_uppp_unit st = uppp_unit_state(f->iff_ifl);
	ifa *found = st.addr_negotiated && !st.aggregate ? f->iff_addrs :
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
	if (ppp_debug)
		debug_log(f, op, q, error);
	if (error == 0 && out != nullptr)
		*out = res;
	return error;
}

int
in_sppp_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	static constexpr in_sppp_ifa_ops ops = {in_sppp_nhalloc, true, "in_sppp_ifarequest"};
	return in_sppp_ifa_request(&ops, f, op, rq, out);
}

} // namespace kernel
