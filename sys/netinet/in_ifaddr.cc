// A family's sorted address list and the three elections that follow
// every add, delete and change of requested flags: the preferred address
// of each subnet, the family's primary and the route table's primary.
// The family's primary is the one record carrying IFAF_CURRENT_PRIMARY.

#include "netinet/in_var.h"

#include "net/ifa_group.h"
#include "net/if_unnum.h"
#include "net/route/route.h"
#include "net/rnh/rnh.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netinet/in_special.h"
#include "sys/syslog.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IFADDR, "ifaddr", "interface addresses");

uint8_t dum_sin_default_local[16] = {16, 2};

namespace {

bool has_local(const ifa *a) { return a->ifa_local_nh != nullptr; }
bool has_subnet(const ifa *a) { return a->ifa_remote_nh != nullptr; }
uint16_t tie(const ifa *a) { return reinterpret_cast<const in_ifa *>(a)->ia_tiebreak; }

int
cmp4(const uint8_t *a, const uint8_t *b)
{
	for (int i = 0; i < 4; i++)
		if (a[i] != b[i])
			return a[i] < b[i] ? -1 : 1;
	return 0;
}

// The list's order: local address, subnet, tie-break word.
int
ifa_cmp(const ifa *a, const ifa *b)
{
	if (has_local(a) != has_local(b))
		return has_local(a) ? 1 : -1;
	if (has_local(a))
		if (int c = cmp4(a->ifa_addr, b->ifa_addr))
			return c;
	if (has_subnet(a) != has_subnet(b))
		return has_subnet(a) ? 1 : -1;
	if (has_subnet(a))
		if (int c = cmp4(a->ifa_dest, b->ifa_dest))
			return c;
	if (has_local(a) && has_local(b) && tie(a) != tie(b))
		return tie(a) < tie(b) ? -1 : 1;
	return 0;
}

bool
same_group(const ifa *a, const ifa *b)
{
	return has_subnet(a) && a->ifa_remote_nh == b->ifa_remote_nh && tie(a) == tie(b);
}

iff *
local_family(const rtb *t)
{
	ifl *l = ifl_find(&ifd_local, t->rtb_index);
	return l != nullptr ? iff_find(l, AF_INET_RT) : nullptr;
}

// On the loopback device, 127/8 is never the family's primary.
bool
reserved(const iff *f, const ifa *a)
{
	return ifa_on_lodev(f) && a->ifa_addr[0] == 127;
}

void
publish(rtb *t, const uint8_t *addr)
{
	if (auto *aux = static_cast<in_rtb_aux *>(t->rtb_afdata))
		__builtin_memcpy(aux->sin_addr, addr, 4);
	if (t->rtb_index == 0)
		__builtin_memcpy(dum_sin_default_local + 4, addr, 4);
}

void
donor_notice(int op, iff *f, ifa *a)
{
	if (int e = in_unnum_donor_ifa_op(op, f, a))
		kern_log(LOG_ERR, "%s(): error from iff_unnum_donor_ifa_op, op %u: %d\n",
		    "in_unnum_donor_ifa_op", unsigned(op), e);
}

// A stand-in table primary keeps its own device's loopback mark; the
// unnumbered borrowers hear of every change.
constexpr ifa_family ipv4_addrs = {
    AF_INET_RT, 4, same_group, reserved, local_family, publish, true, donor_notice,
};

static_assert(IFAF_PRIMARY_REQ == IFA_REQ_PRIMARY && IFAF_OWN_LLADDR == IFA_OWN_LINK &&
    IFAF_RTB_PRIMARY == IFA_TABLE_PRIMARY && IFAF_CURRENT_PRIMARY == IFA_FAMILY_PRIMARY &&
    IFAF_PREFERRED_REQ == IFA_REQ_PREFERRED && IFAF_PREFERRED == IFA_PREFERRED);

} // namespace

ifa *
in_iff_primary(const iff *f)
{
	return ifa_family_primary(f);
}

rtb *
in_iff_rtb(const iff *f)
{
	return rt_table_find(AF_INET_RT, f->iff_rtbindex);
}

in_ifa *
in_ifa_alloc(iff *f)
{
	auto *a = static_cast<in_ifa *>(malloc(sizeof(in_ifa), M_IFADDR, M_NOWAIT | M_ZERO));
	if (a != nullptr)
		a->ia.ifa_iff = f;
	return a;
}

void
in_ifa_free(ifa *a)
{
	free(a, M_IFADDR);
}

int
in_unnum_donor_ifa_op(int op, iff *f, ifa *a)
{
	if (!(f->iff_unnum_flags & IFF_UNNUM_DONOR))
		return 0;
	return iff_unnum_donor_ifa_op(op, f, a);
}

ifa *
in_ifaadd(iff *f, ifa *n)
{
	ifa_reports changed;

	// Place and the first record of n's subnet.
	ifa **link = &f->iff_addrs;
	ifa *m = nullptr;
	bool before_m = false;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		int c = ifa_cmp(a, n);
		if (c == 0)
			panic("in_ifaadd duplicate");
		if (m == nullptr && same_group(a, n)) {
			m = a;
			before_m = c > 0;
		}
		if (c < 0)
			link = &a->ifa_next;
	}

	ifa *result = nullptr;
	if (m == nullptr || before_m) {
		result = ifa_group_lead(&ipv4_addrs, n, m, &changed);
	} else {
		n->ifa_leader = m;
		ifa *holder = nullptr;
		for (ifa *a = m; a != nullptr; a = a->ifa_next)
			if (same_group(a, n) && (a->ifa_flags & IFAF_PREFERRED))
				holder = a;
		bool qualifies = (n->ifa_flags & IFAF_PREFERRED_REQ) &&
		    !(m->ifa_flags & IFAF_PREFERRED_REQ);
		if (qualifies && holder != nullptr) {
			holder->ifa_flags &= ~IFAF_PREFERRED;
			changed.add(holder);
			n->ifa_flags |= IFAF_PREFERRED;
			result = n;
		} else if (m->ifa_remote_nh->rnh_ifa == m && (m->ifa_flags & IFAF_OWN_LLADDR) &&
		    !(n->ifa_flags & IFAF_OWN_LLADDR)) {
			n->ifa_flags |= IFAF_PREFERRED;
			result = n;
		} else {
			// The subnet next hop keeps naming the group's preferred record.
			result = holder != nullptr ? holder : m;
		}
	}
	n->ifa_iff = f;
	n->ifa_next = *link;
	*link = n;
	if (result != nullptr && (result->ifa_flags & IFAF_OWN_LLADDR))
		result = nullptr;

	ifa_joined(&ipv4_addrs, f, n, &changed);
	return result;
}

ifa *
in_ifadelete(iff *f, ifa *n)
{
	return ifa_delete(&ipv4_addrs, f, n);
}

ifa *
in_ifachangef(iff *f, ifa *n)
{
	return ifa_change(&ipv4_addrs, f, n);
}

void
in_ifa_change_flags(iff *f, ifa *a, uint16_t flags, uint16_t mask)
{
	const uint16_t want = flags & mask;
	if ((a->ifa_flags & mask) == want)
		return;
	a->ifa_flags = uint16_t((a->ifa_flags & ~mask) | want);
	(void)in_ifachangef(f, a);
	ifa_changed(a);
}

int
in_ifa_get_op(iff *f, int op, const ifa_slot &dst, const ifa_slot &local, ifa **out)
{
	if (op != 4 && op != 5)
		return EOPNOTSUPP;
	ifa *a = (op == 4 ? in_ifaget : in_ifagetnext)(f, dst.addr, dst.len, local.addr,
	    local.len, 0, 0);
	if (a == nullptr)
		return ENOENT;
	if (out != nullptr)
		*out = a;
	return 0;
}

void
in_ifa_unlink(iff *f, ifa *a)
{
	(void)in_ifadelete(f, a);
	if (a->ifa_local_nh != nullptr)
		(void)in_nhfree(a->ifa_local_nh, f);
	a->ifa_local_nh = nullptr;
}

ifa *
in_ifaget(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen, int,
    int)
{
	if (dst == nullptr)
		dlen = 0;
	if (local == nullptr)
		llen = 0;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		bool lok = has_local(a) ? llen != 0 && cmp4(a->ifa_addr, local) == 0 : llen == 0;
		bool dok = has_subnet(a) ? dlen != 0 && cmp4(a->ifa_dest, dst) == 0 : dlen == 0;
		if (lok && dok)
			return a;
	}
	return nullptr;
}

ifa *
in_ifagetnext(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen,
    int, int)
{
	if (dst == nullptr)
		dlen = 0;
	if (local == nullptr)
		llen = 0;
	if (dlen == 0 && llen == 0)
		return f->iff_addrs;
	in_ifa key = {};
	uint8_t dummy;
	// Only presence matters for the order: a non-null next hop marks it.
	if (llen != 0) {
		key.ia.ifa_local_nh = reinterpret_cast<rnh *>(&dummy);
		__builtin_memcpy(key.ia.ifa_addr, local, 4);
	}
	if (dlen != 0) {
		key.ia.ifa_remote_nh = reinterpret_cast<rnh *>(&dummy);
		__builtin_memcpy(key.ia.ifa_dest, dst, 4);
	}
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		in_ifa rec = *in_ifa_of(a);
		rec.ia_tiebreak = 0;
		if (ifa_cmp(&rec.ia, &key.ia) >= 0)
			return a->ifa_next;
	}
	return nullptr;
}

} // namespace kernel
