// The IPv4 family of an IPsec services unit: its configuration, its MTU,
// which follows the unit's less the tunnel's overhead, and the family
// next hop, which encrypts while an outbound SA is bound and discards
// otherwise.

#include "netinet/ipsec/in_ipsec.h"

#include "net/route/route.h"
#include "net/rnh/rnh.h"
#include "net/route/route_families.h"
#include "netinet/media/in_media.h"
#include "net/ipsec/ipsec_sadb.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs ipsec_iffprocs = {
	in_media_pe_ce_resolve,	// labelled next hops: only pops toward the customer
	ipsec_nhrequest,
	nullptr,
	in_ipsec_moutput,
	ipsec_ifarequest,
	ipsec_nhfree,
	ipsec_getrewrite,
	nullptr,
	if_ipsec_ifchange,
	nullptr,
};

const ipsec_es_hooks *ipsec_es;

bool
ipsec_iff_is(const iff *f)
{
	return f != nullptr && f->iff_proc == &ipsec_iffprocs;
}

namespace {

// The family MTU a request asks for: 0 becomes the device's less the
// overhead; any other must leave room for it (7).
int
requested_mtu(const ifl *l, uint32_t mtu, uint32_t *out)
{
	const uint32_t dev = ipsec_dev_mtu(l != nullptr ? l->ifl_ifd : nullptr);
	if (mtu == 0) {
		*out = dev == IPSEC_DEV_MTU_NONE || dev <= IPSEC_MTU_OVERHEAD ? 0 :
		    dev - IPSEC_MTU_OVERHEAD;
		return 0;
	}
	if (dev != IPSEC_DEV_MTU_NONE && uint64_t(mtu) + IPSEC_MTU_OVERHEAD > dev)
		return E2BIG;
	*out = mtu;
	return 0;
}

bool
mtu_refused(uint32_t mtu)
{
	return mtu >= 1 && mtu < IPSEC_FAMILY_MTU_MIN;
}

uint32_t
unit_mtu(const ifl *l)
{
	return ipsec_ifl_is(l) ? ipsec_ifl_of(const_cast<ifl *>(l))->mtu : 0;
}

uint32_t
family_of_unit(const ifl *l)
{
	const uint32_t u = unit_mtu(l);
	return u > IPSEC_MTU_OVERHEAD ? u - IPSEC_MTU_OVERHEAD : 0;
}

void
free_family(ipsec_iff *x)
{
	if (x->sa_info != nullptr)
		free(x->sa_info, M_IFFAMILY);
	free(x, M_IFFAMILY);
}

int
family_add(ifl *l, const iff_config_req *rq, iff **out, void *filter)
{
	if (rq->af != AF_INET_RT)
		return EPROTONOSUPPORT;
	if (mtu_refused(rq->mtu))
		return EINVAL;
	uint32_t fmtu;
	if (int e = requested_mtu(l, rq->mtu, &fmtu))
		return e;
	auto *x = static_cast<ipsec_iff *>(malloc(sizeof(ipsec_iff), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (x == nullptr)
		return ENOMEM;
	iff *f = &x->in.base;
	f->iff_proc = &ipsec_iffprocs;
	f->iff_flags = in_iff_config_flags(rq->flags, 0);
	f->iff_af = AF_INET_RT;
	f->iff_rtbindex = rq->rtbindex;
	f->iff_filterword = -1;
	if (filter != nullptr)
		memcpy(f->iff_filters, filter, sizeof f->iff_filters);
	f->iff_ifl = l;		// the MTU step reads the unit before the attach
	(void)in_ipsec_set_family_mtu(l, f, fmtu);
	x->sa_info = static_cast<ipsec_iff_sa_info *>(malloc(sizeof(ipsec_iff_sa_info),
	    M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (x->sa_info == nullptr) {
		free_family(x);
		return ENOMEM;
	}
	x->sa_info->len = sizeof(ipsec_iff_sa_info);
	x->sa_info->one = 1;
	f->iff_ifl = nullptr;
	if (int e = iff_attach(l, f)) {
		free_family(x);
		return e;
	}
	if (out != nullptr)
		*out = f;
	return 0;
}

int
family_change(iff *f, const iff_config_req *rq, iff **out, void *filter)
{
	if (mtu_refused(rq->mtu))
		return EINVAL;
	ifl *l = f->iff_ifl;
	bool changed = false;
	const uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
	if (flags != f->iff_flags) {
		f->iff_flags = flags;
		changed = true;
	}
	if (filter != nullptr && memcmp(f->iff_filters, filter, sizeof f->iff_filters) != 0) {
		memcpy(f->iff_filters, filter, sizeof f->iff_filters);
		changed = true;
	}
	if (f->iff_flags & IFFF_MTU_SET) {
		uint32_t fmtu;
		if (int e = requested_mtu(l, rq->mtu, &fmtu))
			return e;
		if (in_ipsec_set_family_mtu(l, f, fmtu) != 0)
			changed = true;
	}
	if (changed)
		iff_change(f);
	if (out != nullptr)
		*out = f;
	return 0;
}

int
family_delete(iff *f)
{
	ipsec_iff *x = ipsec_iff_of(f);
	ifl *l = f->iff_ifl;
	// Addresses hold host routes of the family: they go first.
	if (f->iff_addrs != nullptr)
		return EBUSY;
	while (ipsec_sadb_cookie *c = x->cookies) {
		x->cookies = c->next;
		if (!c->is_encrypt && ipsec_es != nullptr && ipsec_es->remove_channel != nullptr)
			ipsec_es->remove_channel(l, c->cookie_id, 0);
		if (c->sa_index != 0) {
			if (ipsec_sadb_entry *sa = ipsec_sadb_by_index(c->sa_index)) {
				// The cookie goes back while the SA still names the
				// family; then the SA stays in the database, unbound:
				// the peers take the change as the delete of the old
				// binding.
				if (ipsec_es != nullptr && ipsec_es->remove_cookie != nullptr)
					ipsec_es->remove_cookie(sa);
				sa->sadbe_cookie = SADB_NO_CHANNEL;
				ipsec_sadb_unbind(sa);
			}
		}
		free(c, M_IFFAMILY);
	}
	if (x->encrypt_nh != nullptr)
		(void)ipsec_encrypt_nh_op(nullptr, f, IPSEC_NO_COOKIE, SADB_OP_DELETE);
	if (x->decrypt_nh[0] != nullptr || x->decrypt_nh[1] != nullptr)
		(void)ipsec_decrypt_nh_op(nullptr, f, IPSEC_NO_COOKIE, SADB_OP_DELETE);
	if (rnh *nh = x->family_nh) {
		x->family_nh = nullptr;
		// The labelled twins may have been its last holders: their going
		// can release it.
		const uint32_t index = nh->rnh_index;
		rnh_derived_detach(index);
		if (rnh_lookup(index) == nh)
			rnh_detach(nh);
	}
	iff_detach(f);
	free_family(x);
	return 0;
}

} // namespace

int
in_ipsec_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	switch (op) {
	case SADB_OP_ADD:
		if (!ipsec_ifl_is(l) || rq == nullptr)
			return EINVAL;
		return family_add(l, rq, out, filter);
	case SADB_OP_CHANGE:
		if (!ipsec_iff_is(f) || rq == nullptr)
			return EINVAL;
		return family_change(f, rq, out, filter);
	case SADB_OP_DELETE:
		if (!ipsec_iff_is(f))
			return ENOENT;
		return family_delete(f);
	}
	return EOPNOTSUPP;
}

uint32_t
in_ipsec_unit_mtu(uint32_t family_mtu)
{
	if (family_mtu == 0)
		return IPSEC_MTU_DEFAULT;
	if (family_mtu <= IPSEC_MTU_LARGE)
		return family_mtu + IPSEC_MTU_OVERHEAD;
	return family_mtu;
}

int
in_ipsec_set_family_mtu(ifl *l, iff *f, uint32_t family_mtu)
{
	(void)ipsec_set_mtu(l, f, in_ipsec_unit_mtu(family_mtu), 1);
	const uint32_t now = family_of_unit(l);
	if (now == f->iff_mtu)
		return 0;
	f->iff_mtu = now;
	return 1;
}

int
if_ipsec_ifchange(iff *f, uint32_t, uint32_t change)
{
	if (!(change & 0x8000))
		return 0;
	const uint32_t now = family_of_unit(f->iff_ifl);
	if (now != f->iff_mtu) {
		f->iff_mtu = now;
		iff_change(f);
	}
	return 0;
}

int
ipsec_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	*out = nullptr;
	if (f == nullptr || f->iff_af != AF_INET_RT)
		return EAFNOSUPPORT;
	// A labelled request: the family next hop (the family's own, not
	// referenced for the request), then its labelled next hop.
	if (tag != nullptr) {
		rnh *parent = nullptr;
		if (int e = ipsec_nhrequest(f, op, type, index, nullptr, nullptr, &parent))
			return e;
		if (rnh_derived == nullptr || rnh_derived->inet_pe_ce_request == nullptr)
			return EOPNOTSUPP;
		return rnh_derived->inet_pe_ce_request(f, parent, out, tag);
	}
	if (op != 1 || (type != RNH_UNICAST && type != RNH_DISCARD))
		return EINVAL;
	ipsec_iff *x = ipsec_iff_of(f);
	if (x->family_nh == nullptr) {
		if (ipsec_nhalloc(f, index) == nullptr)
			return ENOMEM;
		x->family_nh->rnh_kflags |= RNHKF_REQUESTED;
	}
	*out = x->family_nh;
	return 0;
}

rnh *
ipsec_nhalloc(iff *f, uint32_t index)
{
	ipsec_iff *x = ipsec_iff_of(f);
	ifl *l = f->iff_ifl;
	rnh *nh = rnh_alloc2(sizeof(ipsec_rnh), index, 0);
	if (nh == nullptr)
		return nullptr;
	ipsec_rnh *n = ipsec_rnh_of(nh);
	nh->rnh_output = in_ipsec_output;
	nh->rnh_iff = f;
	nh->rnh_flags = RNHF_REFCOUNTED;
	n->unit = l;
	if (x->encrypt_nh != nullptr) {
		nh->rnh_type = RNH_UNICAST;
		n->role = IPSEC_ROLE_ENCRYPT;
	} else {
		nh->rnh_type = RNH_DISCARD;
		n->role = IPSEC_ROLE_CLEAR;
	}
	rnh_attach(nh);
	x->family_nh = nh;
	return nh;
}

// The family's release step of its next hops (the core calls it once the
// last holder of a detached one is gone): nothing may point at it after.
void
ipsec_nhfree(rnh *nh)
{
	if (nh == nullptr)
		return;
	if (nh->rnh_type != RNH_CRYPTO)
		ipsec_rnh_of(nh)->sa = nullptr;
	iff *f = nh->rnh_iff;
	if (ipsec_iff_is(f) && ipsec_iff_of(f)->family_nh == nh)
		ipsec_iff_of(f)->family_nh = nullptr;
	rnh_free(nh);
}

} // namespace kernel
