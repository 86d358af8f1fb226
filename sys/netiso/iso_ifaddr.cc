// ISO interface addresses: adds, deletes and reads on a family, the local
// next hops they share per table, and the primary marks of the family
// and of the table.

#include "netiso/iso_ifaddr.h"

#include "netiso/clnp.h"
#include "netiso/iso_var.h"

#include "net/rnh/rnh_addi.h"
#include "net/if_famops.h"
#include "net/if_pseudo.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_request.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFADDR);

namespace {

constexpr uint8_t RT_LOCAL_TYPE = 7;
constexpr uint8_t RT_IFROUTE_TYPE = 9;
constexpr uint8_t RTS_MSG_NH = 8;

iso_nhlocal_rnh *
local_of(rnh *nh)
{
	return reinterpret_cast<iso_nhlocal_rnh *>(nh);
}

// The request's address as an ISO address: its prefix length in bits
// must name whole bytes of at most 20.
bool
to_address(const uint8_t *bytes, int plen, iso_address *out)
{
	*out = {};
	if (bytes == nullptr || plen <= 0 || plen % 8 != 0 || plen > 8 * ISO_ADDR_MAX)
		return false;
	out->isoa_len = uint8_t(plen / 8);
	memcpy(out->isoa_genaddr, bytes, out->isoa_len);
	return true;
}

bool
on_loopback(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr && lodev != nullptr &&
	    f->iff_ifl->ifl_ifd == lodev;
}

uint32_t
ifl_index_of(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}

ifa *
family_primary(const iff *f)
{
	for (ifa *a = f != nullptr ? f->iff_addrs : nullptr; a != nullptr; a = a->ifa_next)
		if (a->ifa_flags & ISO_IFA_PRIMARY)
			return a;
	return nullptr;
}

void
set_table_primary(rtb *t, ifa *a)
{
	auto *aux = static_cast<iso_rtb_aux *>(t->rtb_afdata);
	if (a == nullptr) {
		t->rtb_ifa = nullptr;
		t->rtb_ifa_on_loopback = 0;
		if (aux != nullptr)
			aux->ira_primary.siso_addr.isoa_len = 0;
		return;
	}
	t->rtb_ifa_on_loopback = on_loopback(a->ifa_iff) ? 1 : 0;
	a->ifa_flags |= ISO_IFA_TABLE_PRIMARY;
	t->rtb_ifa = a;
	if (aux != nullptr)
		aux->ira_primary.siso_addr = *iso_ifa_addr(a);
}

// The reply path of address requests reads the record's own fields: the
// leading bytes and the prefix length. A NET longer than the record's
// 16 bytes is cut there, and the length with it, so that nothing reads
// past the field; the whole NET stays with the local next hop, where the
// messages that report the address take it from (iso_ifa_local_addr).
void
fill_record(ifa *a, const iso_address &addr)
{
	const size_t n = addr.isoa_len < sizeof a->ifa_addr ? addr.isoa_len : sizeof a->ifa_addr;
	static_assert(sizeof a->ifa_addr == sizeof a->ifa_dest);
	memcpy(a->ifa_addr, addr.isoa_genaddr, n);
	a->ifa_plen = uint8_t(n * 8);
}

int
replica_index(const net_request *req, uint32_t *out)
{
	*out = 0;
	uint8_t type = 0;
	const uint32_t *entries = nullptr;
	if (!in_is_state_replica() || !in_request_addi(req, &type, &entries))
		return 0;
	// A daemon-chosen index comes only with a next-hop request.
	if (entries == nullptr || type != RTS_MSG_NH) {
		kern_log(LOG_ERR, "%s(): request of type %u brings no next-hop index\n",
		    "iso_nhlocal", type);
		return EINVAL;
	}
	rnh_addi_get_nhindex(out, req, RTS_MSG_NH, 1);
	return 0;
}

bool
must_be_zero(const ifa_req *rq)
{
	return rq->a[3].addr == nullptr && rq->a[3].len == 0 && rq->a[4].addr == nullptr &&
	    rq->a[4].len == 0;
}

// What every address request checks first; clears *out and finds the
// family's table: 0, EINVAL for a malformed request, ENOENT for no table.
int
request_start(iff *f, const ifa_req *rq, ifa **out, rtb **t)
{
	if (out != nullptr)
		*out = nullptr;
	if (f == nullptr || rq == nullptr || !must_be_zero(rq))
		return EINVAL;
	*t = iso_family_table(f);
	return *t == nullptr ? ENOENT : 0;
}

rt *
find_route(rtb *t, const iso_address &a, uint8_t type, uint32_t ifindex)
{
	uint8_t key[ISO_ADDR_MAX] = {};
	memcpy(key, a.isoa_genaddr, a.isoa_len);
	return t->rtb_ops->rn_find(t, uint16_t(a.isoa_len * 8), key, type, ifindex, 0, 0);
}

void
release_record(ifa *a)
{
	free(a, M_IFADDR);
}

ifa *
new_record(iff *f, uint16_t flags)
{
	auto *a = static_cast<ifa *>(malloc(sizeof(ifa), M_IFADDR, M_NOWAIT | M_ZERO));
	if (a == nullptr)
		return nullptr;
	a->ifa_iff = f;
	a->ifa_flags = uint16_t(flags & ISO_IFA_REQ_FLAGS);
	return a;
}

// Get (4) and get-next (5): the address, or 2 when there is none.
int
read_op(iff *f, int op, const uint8_t *addr, int plen, ifa **out)
{
	ifa *a = op == 4 ? iso_ifaget(f, addr, plen) : iso_ifagetnext(f, addr, plen);
	if (a == nullptr)
		return ENOENT;
	if (out != nullptr)
		*out = a;
	return 0;
}

} // namespace

const iso_address *
iso_ifa_addr(const ifa *a)
{
	static const iso_address none = {};
	if (a == nullptr || a->ifa_local_nh == nullptr)
		return &none;
	return &local_of(a->ifa_local_nh)->inl_siso.siso_addr;
}

uint16_t
iso_ifa_local_addr(const ifa *a, uint8_t *out)
{
	const iso_address *whole = iso_ifa_addr(a);
	if (whole->isoa_len <= sizeof a->ifa_addr || whole->isoa_len > IFA_ADDR_MAX)
		return 0;
	memcpy(out, whole->isoa_genaddr, whole->isoa_len);
	return uint16_t(8 * whole->isoa_len);
}

// ----- the family's list and its primaries

void
iso_ifaadd(iff *f, ifa *a)
{
	a->ifa_iff = f;
	const iso_address *na = iso_ifa_addr(a);
	ifa **pp = &f->iff_addrs;
	while (*pp != nullptr) {
		int c = iso_addrcmp(iso_ifa_addr(*pp), na);
		if (c == 0)
			printf("duplicate iso_ifaadd\n");
		if (c >= 0)
			break;
		pp = &(*pp)->ifa_next;
	}
	a->ifa_next = *pp;
	*pp = a;

	ifa *p = nullptr;
	for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
		if (x != a && (x->ifa_flags & ISO_IFA_PRIMARY))
			p = x;
	bool wins;
	if (p == nullptr)
		wins = true;
	else if ((p->ifa_flags & ISO_IFA_PREFERRED) != (a->ifa_flags & ISO_IFA_PREFERRED))
		wins = a->ifa_flags & ISO_IFA_PREFERRED;
	else
		wins = iso_addrcmp(na, iso_ifa_addr(p)) < 0;
	ifa *loser = nullptr;
	if (wins) {
		a->ifa_flags |= ISO_IFA_PRIMARY;
		if (p != nullptr) {
			p->ifa_flags &= uint16_t(~ISO_IFA_PRIMARY);
			loser = p;
			ifa_changed_secondary(p);
		}
	}
	rtb *t = iso_family_table(f);
	// The table's local family holds address-list entries, never its
	// primary.
	const bool listing = f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd == &ifd_local;
	if (wins && t != nullptr && !listing) {
		ifa *tp = t->rtb_ifa;
		bool lo = on_loopback(f);
		bool keep = false;
		if (tp != nullptr && !lo && tp->ifa_iff != f) {
			const iff *pref = t->rtb_primary_iff;
			keep = t->rtb_ifa_on_loopback || tp->ifa_iff == pref ||
			    (f != pref && ifl_index_of(f) > ifl_index_of(tp->ifa_iff));
		}
		if (!keep) {
			if (tp != nullptr && tp != a) {
				tp->ifa_flags &= uint16_t(~ISO_IFA_TABLE_PRIMARY);
				if (tp != loser)
					ifa_changed_secondary(tp);
			}
			set_table_primary(t, a);
		}
	}
	ifa_attached(a);
}

int
iso_ifadelete(iff *f, ifa *a)
{
	ifa **pp = &f->iff_addrs;
	while (*pp != nullptr && *pp != a)
		pp = &(*pp)->ifa_next;
	if (*pp == nullptr)
		return EINVAL;
	ifa_detaching(a);
	*pp = a->ifa_next;
	a->ifa_next = nullptr;
	ifa *succ = nullptr;
	if (a->ifa_flags & ISO_IFA_PRIMARY) {
		a->ifa_flags &= uint16_t(~ISO_IFA_PRIMARY);
		if (a->ifa_flags & ISO_IFA_PREFERRED)
			for (ifa *x = f->iff_addrs; x != nullptr && succ == nullptr; x = x->ifa_next)
				if (x->ifa_flags & ISO_IFA_PREFERRED)
					succ = x;
		if (succ == nullptr)
			succ = f->iff_addrs;
		if (succ != nullptr)
			succ->ifa_flags |= ISO_IFA_PRIMARY;
	}
	rtb *t = iso_family_table(f);
	ifa *tnew = nullptr;
	if ((a->ifa_flags & ISO_IFA_TABLE_PRIMARY) && t != nullptr) {
		a->ifa_flags &= uint16_t(~ISO_IFA_TABLE_PRIMARY);
		tnew = succ;
		if (tnew == nullptr)
			tnew = family_primary(t->rtb_primary_iff);
		for (uint32_t i = 0, *after = nullptr; tnew == nullptr; after = &i) {
			auto *g = static_cast<iff *>(itable32_getnext(iftable[AF_ISO_RT], after, &i, 0));
			if (g == nullptr)
				break;
			if (g != f && g->iff_rtbindex == t->rtb_index && ifl_index_of(g) != 0 &&
			    g->iff_ifl->ifl_ifd != &ifd_local)
				tnew = family_primary(g);
		}
		set_table_primary(t, tnew);
	}
	if (succ != nullptr)
		ifa_changed_secondary(succ);
	if (tnew != nullptr && tnew != succ)
		ifa_changed_secondary(tnew);
	return 0;
}

ifa *
iso_ifaget(iff *f, const uint8_t *addr, int plen)
{
	iso_address want;
	if (f == nullptr || !to_address(addr, plen, &want))
		return nullptr;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (iso_addrmatch1(iso_ifa_addr(a), &want))
			return a;
	return nullptr;
}

ifa *
iso_ifagetnext(iff *f, const uint8_t *addr, int plen)
{
	if (f == nullptr)
		return nullptr;
	if (addr == nullptr || plen == 0)
		return f->iff_addrs;
	ifa *a = iso_ifaget(f, addr, plen);
	return a != nullptr ? a->ifa_next : nullptr;
}

// ----- local next hops

rnh *
iso_nhlocal(const net_request *req, rtb *t, const uint8_t *addr, int plen, iff *by, int *error)
{
	*error = 0;
	iso_address a;
	if (t == nullptr || !to_address(addr, plen, &a)) {
		*error = EINVAL;
		return nullptr;
	}
	if (rt *r = find_route(t, a, RT_LOCAL_TYPE, 0)) {
		if (r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_LOCAL) {
			kern_log(LOG_ERR, "iso_nhlocal not local!\n");
			*error = EEXIST;
			return nullptr;
		}
		local_of(r->rt_nh)->inl_users++;
		return r->rt_nh;
	}
	uint32_t index = 0;
	if ((*error = replica_index(req, &index)) != 0)
		return nullptr;
	iff *local = iso_local_family(t);
	if (local == nullptr) {
		kern_log(LOG_ERR, "%s(): local ISO iff not found for rt-table %s, index %u\n",
		    "iso_nhlocal", t->rtb_name, t->rtb_index);
		*error = ENOENT;
		return nullptr;
	}
	ifa *rec = new_record(local, 0);
	bool priv = by != nullptr && by->iff_ifl != nullptr &&
	    (by->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *nh = rec != nullptr ? rnh_alloc2(sizeof(iso_nhlocal_rnh), index, priv) : nullptr;
	if (nh == nullptr) {
		if (rec != nullptr)
			release_record(rec);
		*error = ENOMEM;
		return nullptr;
	}
	iso_nhlocal_rnh *l = local_of(nh);
	nh->rnh_output = clnp_input;
	// The core frees it once the last route and holder let go.
	nh->rnh_freefn = rnh_free;
	nh->rnh_iff = local;
	nh->rnh_ifa = rec;
	nh->rnh_table = t->rtb_index;
	nh->rnh_type = RNH_LOCAL;
	nh->rnh_flags = 0;
	l->inl_users = 1;
	l->inl_siso = blank_siso;
	l->inl_siso.siso_tlen = 1;
	l->inl_siso.siso_addr = a;
	nh->rnh_addr = &l->inl_siso;
	rec->ifa_local_nh = nh;
	rec->ifa_rtbindex = t->rtb_index;
	fill_record(rec, a);
	uint8_t key[ISO_ADDR_MAX] = {};
	memcpy(key, a.isoa_genaddr, a.isoa_len);
	rt *r = rt_add(t, uint16_t(plen), key, 0, RT_LOCAL_TYPE, 0, 0, nh, nullptr);
	if (r == nullptr) {
		rnh_free(nh);
		release_record(rec);
		*error = ENOMEM;
		return nullptr;
	}
	l->inl_route = r;
	rnh_attach(nh);
	iso_ifaadd(local, rec);
	ifal_attached(rec);
	return nh;
}

void
iso_nhfree(rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_LOCAL)
		return;
	iso_nhlocal_rnh *l = local_of(nh);
	if (l->inl_users > 1) {
		l->inl_users--;
		return;
	}
	ifa *rec = nh->rnh_ifa;
	if (rec == nullptr || rec->ifa_local_nh != nh) {
		kern_log(LOG_ERR, "iso_nhfree: ifa/rnh mismatch\n");
		return;
	}
	ifal_detaching(rec);
	(void)iso_ifadelete(nh->rnh_iff, rec);
	nh->rnh_ifa = nullptr;
	release_record(rec);
	if (rtb *t = rt_table_find(AF_ISO_RT, nh->rnh_table); t != nullptr && l->inl_route)
		rt_delete(t, l->inl_route);
	l->inl_route = nullptr;
	rnh_derived_detach(nh->rnh_index);
	rnh_detach(nh);
}

// ----- address requests

int
iso_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	rtb *t;
	if (int error = request_start(f, rq, out, &t))
		return error;
	const uint8_t *addr = rq->a[0].addr;
	const int plen = rq->a[0].len;
	const uint32_t ifindex = ifl_index_of(f);
	switch (op) {
	case 1: {
		if (plen % 8 != 0)
			return EADDRNOTAVAIL;
		if (rq->a[1].addr != nullptr || rq->a[1].len != 0) {
			kern_log(LOG_INFO, "iso dest - doesn't make sense\n");
			return EINVAL;
		}
		if (rq->a[2].addr != nullptr || rq->a[2].len != 0) {
			kern_log(LOG_INFO, "iso bcast doesn't make sense\n");
			return EINVAL;
		}
		iso_address a;
		if (!to_address(addr, plen, &a))
			return EINVAL;
		if (find_route(t, a, RT_IFROUTE_TYPE, ifindex) != nullptr)
			return EADDRINUSE;
		ifa *rec = new_record(f, rq->flags);
		if (rec == nullptr)
			return ENOMEM;
		int error = 0;
		rnh *nh = iso_nhlocal(rq->req, t, addr, plen, f, &error);
		if (nh == nullptr) {
			release_record(rec);
			return error == EINVAL ? EINVAL : ENOMEM;
		}
		uint8_t key[ISO_ADDR_MAX] = {};
		memcpy(key, a.isoa_genaddr, a.isoa_len);
		if (rt_add(t, uint16_t(plen), key, 0, RT_IFROUTE_TYPE, ifindex, 0, nh, nullptr) ==
		    nullptr) {
			iso_nhfree(nh);
			release_record(rec);
			return ENOMEM;
		}
		rec->ifa_local_nh = nh;
		fill_record(rec, a);
		iso_ifaadd(f, rec);
		if (out != nullptr)
			*out = rec;
		return 0;
	}
	case 3: {
		iso_address a;
		if (!to_address(addr, plen, &a))
			return EINVAL;
		rt *r = find_route(t, a, RT_IFROUTE_TYPE, ifindex);
		ifa *rec = iso_ifaget(f, addr, plen);
		if (r == nullptr || rec == nullptr)
			return EINVAL;
		rnh *nh = rec->ifa_local_nh;
		rt_delete(t, r);
		(void)iso_ifadelete(f, rec);
		iso_nhfree(nh);
		release_record(rec);
		return 0;
	}
	case 4:
	case 5:
		return read_op(f, op, addr, plen, out);
	default:
		return EOPNOTSUPP;
	}
}

int
iso_loop_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	rtb *t;
	if (int error = request_start(f, rq, out, &t))
		return error;
	const uint8_t *addr = rq->a[0].addr;
	const int plen = rq->a[0].len;
	if (op != 4 && op != 5 && (addr == nullptr || rq->a[1].addr != nullptr))
		return EINVAL;
	switch (op) {
	case 1: {
		if (plen % 8 != 0)
			return EADDRNOTAVAIL;
		if (iso_ifaget(f, addr, plen) != nullptr)
			return EADDRINUSE;
		ifa *rec = new_record(f, rq->flags);
		if (rec == nullptr)
			return ENOMEM;
		int error = 0;
		rnh *nh = iso_nhlocal(rq->req, t, addr, plen, f, &error);
		if (nh == nullptr) {
			release_record(rec);
			return ENOMEM;
		}
		rec->ifa_local_nh = nh;
		fill_record(rec, *iso_ifa_addr(rec));
		iso_ifaadd(f, rec);
		if (out != nullptr)
			*out = rec;
		return 0;
	}
	case 2:
	case 4:
		return read_op(f, 4, addr, plen, out);
	case 3: {
		ifa *rec = iso_ifaget(f, addr, plen);
		if (rec == nullptr)
			return ENOENT;
		rnh *nh = rec->ifa_local_nh;
		(void)iso_ifadelete(f, rec);
		iso_nhfree(nh);
		release_record(rec);
		return 0;
	}
	case 5:
		return read_op(f, 5, addr, plen, out);
	default:
		return EOPNOTSUPP;
	}
}

int
iso_ifalrequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (f == nullptr || rq == nullptr || !must_be_zero(rq))
		return EINVAL;
	if (op != 4 && op != 5)
		return EOPNOTSUPP;
	return read_op(f, op, rq->a[0].addr, rq->a[0].len, out);
}

// ----- ioctls

int
iso_control(socket *, u_long cmd, caddr_t data, ifl *l)
{
	constexpr u_long SIOCGIFADDR_ISO = 0xc05c6921;
	constexpr u_long SIOCGIFDSTADDR_ISO = 0xc05c6922;
	if (l == nullptr)
		return ENXIO;
	iff *f = iff_by_index(l->ifl_index, AF_ISO_RT);
	if (f == nullptr)
		return ENOPROTOOPT;
	auto *rec = reinterpret_cast<uint8_t *>(data);
	switch (cmd) {
	case SIOCGIFADDR_ISO:
		if (f->iff_addrs == nullptr)
			return EADDRNOTAVAIL;
		memcpy(rec + 60, &local_of(f->iff_addrs->ifa_local_nh)->inl_siso,
		    sizeof(iso_sockaddr));
		return 0;
	case SIOCGIFDSTADDR_ISO:
		if (!(l->ifl_flags & IFF_POINTOPOINT))
			return EINVAL;
		// ISO addresses have no destination.
		return EADDRNOTAVAIL;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
