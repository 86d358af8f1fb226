// The family configuration the IPv6 WAN bindings share. Under the
// network lock, as every family request.

#include "netinet6/media/in6_media_iff.h"

#include "net/rnh/rnh.h"
#include "netinet/in_caps.h"
#include "netinet/in_procs.h"
#include "netinet6/in6_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "net/route/route_families.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

bool
ppp_unit(const in6_media_member *m, const ifl *l)
{
	return m->ppp != nullptr && m->ppp(l);
}

const in6_wan_media *
ppp_ops()
{
	return in6_wan_media_ops;
}

void
ppp_cleanup(const in6_media_member *m, iff *f)
{
	if (ppp_unit(m, f->iff_ifl) && ppp_ops() != nullptr && ppp_ops()->uppp_iff_cleanup != nullptr)
		ppp_ops()->uppp_iff_cleanup(f);
}

// The medium's steps after the attach, then the PPP layer's.
int
added(const in6_media_member *m, ifl *l, iff *f, const iff_config_req *rq)
{
	if (m->added != nullptr)
		if (int e = m->added(l, f, rq))
			return e;
	if (m->ppp_tlvs && ppp_unit(m, l) && ppp_ops() != nullptr &&
	    ppp_ops()->uppp_iff_add_handle_tlvs != nullptr)
		return ppp_ops()->uppp_iff_add_handle_tlvs(l, f, rq);
	return 0;
}

int
add(const in6_media_member *m, ifl *l, const iff_config_req *rq, iff **out, void *filter)
{
	uint32_t mtu = 0;
	if (int e = m->mtu(l, nullptr, rq, &mtu))
		return e;
	if (in6_iff_mtu_refused(mtu))
		return EINVAL;
	auto *nf = static_cast<iff *>(malloc(m->recsize, M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (nf == nullptr)
		return ENOMEM;
	nf->iff_proc = m->procs;
	nf->iff_mtu = mtu;
	nf->iff_flags = in_iff_config_flags(rq->flags, 0);
	if (m->starts_down != nullptr && !in_is_state_replica() && m->starts_down(l))
		nf->iff_flags |= IFFF_HARDDOWN;
	nf->iff_af = AF_INET6_RT;
	nf->iff_rtbindex = rq->rtbindex;
	nf->iff_filterword = -1;
	if (filter != nullptr)
		memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
	if (int e = iff_attach(l, nf)) {
		free(nf, M_IFFAMILY);
		return e;
	}
	if (int e = added(m, l, nf, rq)) {
		ppp_cleanup(m, nf);
		iff_detach(nf);
		free(nf, M_IFFAMILY);
		return e;
	}
	*out = nf;
	return 0;
}

int
change(const in6_media_member *m, ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	bool ppp_changed = false;
	if (m->ppp != nullptr) {
		if (ppp_unit(m, l) && ppp_ops() != nullptr && ppp_ops()->uppp_iff_change != nullptr)
			if (int e = ppp_ops()->uppp_iff_change(l, f, rq, &ppp_changed))
				return e;
		if (rq->change & IFF_CFG_PPP_ONLY) {
			if (ppp_changed)
				iff_change(f);
			return 0;
		}
	}
	uint32_t mtu = 0;
	if (int e = m->mtu(l, f, rq, &mtu))
		return e;
	if (in6_iff_mtu_refused(mtu))
		return EINVAL;
	const uint64_t mask = in_iff_config_mask();
	const uint64_t masked = rq->flags & mask;
	const uint64_t stored = m->compare_whole ? f->iff_flags : f->iff_flags & mask;
	if (in_iff_config_filters(f, filter) && mtu == f->iff_mtu && stored == masked && !ppp_changed)
		return 0;
	const uint64_t flags = in_iff_config_flags(rq->flags, m->replace_flags ? 0 : f->iff_flags);
	return in_iffchange(f, mtu, uint32_t(flags), uint32_t(flags >> 32));
}

} // namespace

int
in6_media_iffconfig(const in6_media_member *m, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter)
{
	iff *res = nullptr;
	if (out != nullptr)
		*out = nullptr;
	switch (op) {
	case 1:
		if (l == nullptr || rq == nullptr || in6_iff_mtu_refused(rq->mtu))
			return EINVAL;
		if (int e = add(m, l, rq, &res, filter))
			return e;
		break;
	case 2:
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		if (in6_iff_mtu_refused(rq->mtu))
			return EINVAL;
		if (int e = change(m, l, f, rq, filter))
			return e;
		res = f;
		break;
	case 3:
		if (f == nullptr)
			return ENOENT;
		in6_media_release_nh(f);
		if (m->removing != nullptr)
			m->removing(l, f);
		ppp_cleanup(m, f);
		iff_detach(f);
		free(f, M_IFFAMILY);
		return 0;
	default:
		return EOPNOTSUPP;
	}
	if (out != nullptr)
		*out = res;
	return 0;
}

void
in6_media_release_nh(iff *f)
{
	in6_iff *i6 = in6_iff_of(f);
	rnh *nh = i6->i6_nh;
	if (nh == nullptr)
		return;
	i6->i6_nh = nullptr;
	// Its labelled next hops go with the family.
	rnh_derived_detach(nh->rnh_index);
	// The family's count goes; routes still holding it keep a discard
	// in place until their last reference.
	if (nh->rnh_refcnt > 0)
		nh->rnh_refcnt--;
	nh->rnh_iff = nullptr;
	rnh_detach(nh);
}

} // namespace kernel
