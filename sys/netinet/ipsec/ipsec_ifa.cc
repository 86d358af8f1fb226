// Address requests of the IPsec family: a point-to-point tunnel's
// addresses. The far end gets a host route whose next hop encrypts while
// an outbound SA is bound and discards otherwise; the near end is the
// table's local next hop. Nothing of an add that fails remains.

#include "netinet/ipsec/in_ipsec.h"

#include "net/route/radix.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_request.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t RT_IFROUTE = 7;
constexpr uint8_t MATCH_EXACT_IFL = 167;	// the table's exact lookup on one unit
constexpr uint8_t RTS_MSG_IFA = 8;
constexpr uint32_t REP_IFA_HOST = 2;		// the host-route next hop's item

using request = in_ifa_request;

uint32_t
unit_index(const iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}

// On a replicating backup replaying an address request, the master's
// index of the host-route next hop; 0 elsewhere (the next-hop layer
// assigns one).
uint32_t
host_nh_index(const net_request *req)
{
	uint8_t type = 0;
	const uint32_t *e = nullptr;
	if (!in_is_state_replica() || !in_request_addi(req, &type, &e) || e == nullptr ||
	    type != RTS_MSG_IFA)
		return 0;
	e += 3 * REP_IFA_HOST;
	return e[0] == RTS_MSG_IFA && e[1] == REP_IFA_HOST ? e[2] : 0;
}

// The far end's next hop: it encrypts while the family has an outbound
// SA, and discards until then.
rnh *
host_nh(iff *f, ifa *a, const request &q)
{
	rnh *nh = rnh_alloc2(sizeof(ipsec_rnh), host_nh_index(q.req), 0);
	if (nh == nullptr)
		return nullptr;
	ipsec_rnh *n = ipsec_rnh_of(nh);
	const bool enc = ipsec_iff_of(f)->encrypt_nh != nullptr;
	nh->rnh_type = enc ? RNH_UNICAST : RNH_DISCARD;
	n->role = enc ? IPSEC_ROLE_ENCRYPT : IPSEC_ROLE_CLEAR;
	n->plen = q.dst.len;
	n->unit = f->iff_ifl;
	if (q.dst.len == 32) {
		n->dst[0] = 16;
		n->dst[1] = AF_INET_RT;
		memcpy(n->dst + 4, q.dst.addr, 4);
	}
	nh->rnh_output = in_ipsec_output;
	nh->rnh_iff = f;
	nh->rnh_ifa = a;
	return nh;
}

void
host_route_delete(rtb *t, ifa *a)
{
	rnh *nh = a->ifa_remote_nh;
	if (nh == nullptr)
		return;
	if (auto *r = static_cast<rt *>(nh->rnh_link); r != nullptr && t != nullptr)
		rt_delete(t, r);
	nh->rnh_link = nullptr;
	ipsec_rnh_of(nh)->sa = nullptr;
	rnh_detach(nh);
	a->ifa_remote_nh = nullptr;
}

int
add(iff *f, const request &q, ifa **out)
{
	if (in_ifaget(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len) != nullptr)
		return EEXIST;
	if (int e = in_chkaddrs(IN_CLASS_LOCAL, nullptr, q.cfglen, q.dst.len, q.dst.addr,
	    q.local.len, q.local.addr, q.bcast.len, q.bcast.addr, nullptr, nullptr))
		return e;
	rtb *t = nullptr;
	if (q.dst.len != 0) {
		if ((t = in_iff_rtb(f)) == nullptr)
			return ENOENT;
		if (t->rtb_ops->rn_find(t, q.dst.len, q.dst.addr, MATCH_EXACT_IFL, unit_index(f), 0,
		    0) != nullptr)
			return EADDRINUSE;
	}
	in_ifa *a = in_ifa_alloc(f);
	if (a == nullptr)
		return ENOMEM;
	a->ia.ifa_flags = q.flags & IFAF_REQUESTED;
	auto undo = [&](int error) {
		host_route_delete(t, &a->ia);
		if (a->ia.ifa_local_nh != nullptr)
			(void)in_nhfree(a->ia.ifa_local_nh, f);
		in_ifa_free(&a->ia);
		return error;
	};
	if (q.dst.len != 0) {
		rnh *nh = host_nh(f, &a->ia, q);
		if (nh == nullptr)
			return undo(ENOMEM);
		rt *r = rt_add(t, q.dst.len, q.dst.addr, 0, RT_IFROUTE, unit_index(f), 0, nh, nullptr);
		if (r == nullptr) {
			rnh_detach(nh);
			return undo(ENOMEM);
		}
		rnh_attach(nh);
		nh->rnh_link = r;
		a->ia.ifa_remote_nh = nh;
		memcpy(a->ia.ifa_dest, q.dst.addr, 4);
		a->ia.ifa_plen = uint8_t(q.dst.len);
	}
	if (q.local.len != 0) {
		rnh *l = nullptr;
		if (int e = in_nhlocal(q.req, q.local.addr, f, &l))
			return undo(e);
		a->ia.ifa_local_nh = l;
		memcpy(a->ia.ifa_addr, q.local.addr, 4);
		a->ia_plen = q.cfglen;
	}
	(void)in_ifaadd(f, &a->ia);
	*out = &a->ia;
	return 0;
}

} // namespace

int
ipsec_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr || !ipsec_iff_is(f))
		return EINVAL;
	const request q = in_ifa_decode(rq);
	if (q.fifth.len != 0 || q.sixth.len != 0)
		return EINVAL;
	ifa *a = in_ifaget(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len);
	switch (op) {
	case 1:
		return add(f, q, out);
	case 2:
		if (a == nullptr)
			return ENOENT;
		in_ifa_change_flags(f, a, q.flags, IFAF_REQUESTED);
		break;
	case 3:
		if (a == nullptr)
			return ENOENT;
		in_ifa_unlink(f, a);
		host_route_delete(in_iff_rtb(f), a);
		in_ifa_free(a);
		return 0;
	default:
		return in_ifa_get_op(f, op, q.dst, q.local, out);
	}
	if (out != nullptr)
		*out = a;
	return 0;
}

} // namespace kernel
