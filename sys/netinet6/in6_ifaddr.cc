// A family's sorted IPv6 address list and the three elections that follow
// every add, delete and change of requested flags: the primary of each
// destination group, the family's primary and the route table's primary.

#include "netinet6/in6_var.h"

#include "net/ifa_group.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "net/rnh/rnh.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_rtb.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

using namespace in6;

uint8_t dum_sin6_default_local[28] = {28, AF_INET6_RT};

SYSCTL_DECL(_net_inet6_ip6);
SYSCTL_OPAQUE(_net_inet6_ip6, 49, system_default_address, CTLFLAG_RD,
    dum_sin6_default_local + 8, 16, "S,in6_addr", "IPv6 default address");

namespace {

constexpr unsigned SIN6_ADDR_OFF = 8;
constexpr uint32_t RTF_LINKLOCAL_ROUTE = 0x0400;

bool has_local(const ifa *a) { return a->ifa_local_nh != nullptr; }
bool has_dest(const ifa *a) { return a->ifa_remote_nh != nullptr; }
bool own_mac(const ifa *a) { return a->ifa_flags & IFAF_OWN_MAC; }

// a against b as unsigned big-endian bit strings of their first bits bits.
int
cmp_bits(const uint8_t *a, const uint8_t *b, unsigned bits)
{
	for (unsigned i = 0; i < 16 && bits > 0; i++) {
		uint8_t m = bits >= 8 ? 0xff : uint8_t(0xff << (8 - bits));
		bits = bits >= 8 ? bits - 8 : 0;
		uint8_t x = a[i] & m, y = b[i] & m;
		if (x != y)
			return x < y ? -1 : 1;
	}
	return 0;
}

// The list's order: local address, then destination prefix up to n's
// length; an absent part sorts first. Sign of e against n.
int
order(const ifa *e, const ifa *n)
{
	if (has_local(e) != has_local(n))
		return has_local(e) ? 1 : -1;
	if (has_local(n))
		if (int c = cmp_bits(e->ifa_addr, n->ifa_addr, 128))
			return c;
	if (has_dest(e) != has_dest(n))
		return has_dest(e) ? 1 : -1;
	if (has_dest(n))
		return cmp_bits(e->ifa_dest, n->ifa_dest, n->ifa_plen);
	return 0;
}

bool
same_group(const ifa *a, const ifa *n)
{
	return has_dest(n) && a->ifa_remote_nh == n->ifa_remote_nh;
}

// Link-local addresses, and ::1 on the loopback device, are never the
// family's primary.
bool
reserved(const iff *f, const ifa *a)
{
	return in6_is_linklocal(a->ifa_addr) || (ifa_on_lodev(f) && in6_is_loopback(a->ifa_addr));
}

iff *designated(const rtb *t) { return t->rtb_primary_iff; }

void
publish(rtb *t, const uint8_t *addr)
{
	if (auto *aux = static_cast<in6_rtb_aux *>(t->rtb_afdata))
		memcpy(aux->sin6_addr, addr, 16);
	if (t->rtb_index == 0)
		memcpy(dum_sin6_default_local + SIN6_ADDR_OFF, addr, 16);
}

// A stand-in table primary of another family never marks the loopback
// device.
constexpr ifa_family ipv6_addrs = {
    AF_INET6_RT, 16, same_group, reserved, designated, publish, false, nullptr,
};

static_assert(IFAF_PRIMARY == IFA_REQ_PRIMARY && IFAF_OWN_MAC == IFA_OWN_LINK &&
    IFAF_CURRENT_DEFAULT == IFA_TABLE_PRIMARY && IFAF_CURRENT_PRIMARY == IFA_FAMILY_PRIMARY &&
    IFAF_PREFERRED == IFA_REQ_PREFERRED && IFAF_CURRENT_PREFERRED == IFA_PREFERRED);

// The destination group's primary after n joined it (step 3 of adding).
ifa *
elect_destination(ifa *n, ifa *head, bool in_front, ifa_reports *changed)
{
	if (head == nullptr || in_front)
		return ifa_group_lead(&ipv6_addrs, n, head, changed);
	ifa *holder = nullptr;
	for (ifa *a = head; a != nullptr; a = a->ifa_next)
		if (same_group(a, n) && a != n && (a->ifa_flags & IFAF_CURRENT_PREFERRED))
			holder = a;
	n->ifa_leader = head;
	bool head_is_named = has_dest(head) && head->ifa_remote_nh->rnh_ifa == head &&
	    own_mac(head);
	if ((n->ifa_flags & IFAF_PREFERRED) && !(head->ifa_flags & IFAF_PREFERRED)) {
		if (holder != nullptr) {
			holder->ifa_flags &= ~IFAF_CURRENT_PREFERRED;
			changed->add(holder);
			n->ifa_flags |= IFAF_CURRENT_PREFERRED;
			return n;
		}
		if (head_is_named) {
			n->ifa_flags |= IFAF_CURRENT_PREFERRED;
			return n;
		}
	} else if (head_is_named && holder == nullptr) {
		n->ifa_flags |= IFAF_CURRENT_PREFERRED;
		return n;
	}
	return has_dest(head) ? head : nullptr;
}

} // namespace

in6_ifa *
in6_ifa_alloc()
{
	return static_cast<in6_ifa *>(malloc(sizeof(in6_ifa), M_IFADDR, M_NOWAIT | M_ZERO));
}

in6_ifa *
in6_ifa_for_request(iff *f, const ifa_req *rq)
{
	in6_ifa *a6 = in6_ifa_alloc();
	if (a6 == nullptr)
		return nullptr;
	a6->ia.ifa_iff = f;
	a6->ia.ifa_flags = uint16_t(rq->flags & in6::IFAF_REQUESTABLE);
	a6->ia6_subnetlen = rq->word;
	return a6;
}

void
in6_ifa_free(ifa *a)
{
	free(a, M_IFADDR);
}

void
in6_ifa_release(iff *f, ifa *a)
{
	if (a->ifa_local_nh != nullptr)
		(void)in6_nhfree(a->ifa_local_nh, f);
	a->ifa_local_nh = nullptr;
	in6_ifa_free(a);
}

ifa *
in6_iff_primary(const iff *f)
{
	return ifa_family_primary(f);
}

int
in6_ifaadd_check(const iff *f, const ifa *n)
{
	for (const ifa *e = f->iff_addrs; e != nullptr; e = e->ifa_next)
		if (order(e, n) == 0)
			return EEXIST;
	return 0;
}

ifa *
in6_ifaadd(iff *f, ifa *n)
{
	ifa_reports changed;

	// Place, and the head of n's destination group.
	ifa **link = &f->iff_addrs;
	ifa *head = nullptr;
	for (ifa *e = f->iff_addrs; e != nullptr; e = e->ifa_next) {
		int c = order(e, n);
		if (c == 0) {
			// The address request refuses duplicates before; one that
			// reaches here is left out of the list, not a stop.
			kern_log(LOG_ERR, "in6_ifaadd duplicate\n");
			return nullptr;
		}
		if (head == nullptr && same_group(e, n))
			head = e;
		if (c > 0)
			break;
		link = &e->ifa_next;
	}
	bool in_front = head != nullptr && *link == head;
	n->ifa_next = *link;
	*link = n;
	n->ifa_iff = f;

	ifa *result = elect_destination(n, head, in_front, &changed);
	if (result != nullptr && own_mac(result))
		result = nullptr;

	if (has_local(n) && has_dest(n) && in6_is_linklocal(n->ifa_addr) &&
	    in6_is_linklocal(n->ifa_dest) && n->ifa_plen >= 10)
		if (auto *r = static_cast<rt *>(n->ifa_remote_nh->rnh_link))
			r->rt_flags |= RTF_LINKLOCAL_ROUTE;

	ifa_joined(&ipv6_addrs, f, n, &changed);
	return result;
}

ifa *
in6_ifadelete(iff *f, ifa *d)
{
	return ifa_delete(&ipv6_addrs, f, d);
}

ifa *
in6_ifachangef(iff *f, ifa *r)
{
	return ifa_change(&ipv6_addrs, f, r);
}

ifa *
in6_ifaget(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen)
{
	if (f == nullptr)
		return nullptr;
	if (dst == nullptr)
		dlen = 0;
	if (local == nullptr)
		llen = 0;
	dlen = dlen > 128 ? 128 : dlen;
	llen = llen > 128 ? 128 : llen;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		bool lok = llen == 0 ? !has_local(a) :
		    has_local(a) && in6_same_prefix(local, a->ifa_addr, llen);
		bool dok = dlen == 0 || (has_dest(a) && in6_same_prefix(dst, a->ifa_dest, dlen));
		if (lok && dok)
			return a;
	}
	return nullptr;
}

ifa *
in6_ifagetnext(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen)
{
	if (f == nullptr)
		return nullptr;
	if (dst == nullptr)
		dlen = 0;
	if (local == nullptr)
		llen = 0;
	if (dlen == 0 && llen == 0)
		return f->iff_addrs;
	// The key as a record: a non-null next hop marks a present part.
	in6_ifa key = {};
	rnh marker = {};
	if (llen != 0) {
		key.ia.ifa_local_nh = &marker;
		memcpy(key.ia.ifa_addr, local, 16);
	}
	if (dlen != 0) {
		key.ia.ifa_remote_nh = &marker;
		memcpy(key.ia.ifa_dest, dst, 16);
		key.ia.ifa_plen = uint8_t(dlen > 128 ? 128 : dlen);
	}
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (order(a, &key.ia) >= 0)
			return a->ifa_next;
	return nullptr;
}

int
in6_ifalrequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr || f == nullptr)
		return EINVAL;
	auto len = [&](int i) { return ifa_req_slot(rq, i).len; };
	if (len(2) != 0 || len(3) != 0)
		return EINVAL;
	return in6_ifa_get_op(f, op, rq->a[1].addr, len(1), rq->a[0].addr, len(0), out);
}

int
in6_ifa_get_op(iff *f, int op, const uint8_t *dst, uint16_t dlen, const uint8_t *local,
    uint16_t llen, ifa **out)
{
	if (op != 4 && op != 5)
		return EOPNOTSUPP;
	ifa *a = (op == 4 ? in6_ifaget : in6_ifagetnext)(f, dst, dlen, local, llen);
	if (a == nullptr)
		return ENOENT;
	if (out != nullptr)
		*out = a;
	return 0;
}

} // namespace kernel
