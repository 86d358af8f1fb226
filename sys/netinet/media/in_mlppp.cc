// IPv4 on multilink PPP bundle units (in_mlppp.h).

#include "netinet/media/in_mlppp.h"

#include "net/ml/if_mlops.h"
#include "net/if_wan_media.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t MLPPP_MTU_DEFAULT = 1500;
constexpr uint16_t MLPPP_IFA_FLAGS = 0x513;
constexpr uint8_t BUNDLE_MLPPP = 15, BUNDLE_MLFR = 16;

uint8_t
bundle_of(const ifl *l)
{
	return wan_unit_field(l, &wan_unit::wu_bundle);
}


uint32_t
requested_mtu(const iff_config_req *rq)
{
	return rq->mtu != 0 ? rq->mtu : MLPPP_MTU_DEFAULT;
}

const in_bundle_kind mlppp = {
    {in_media_labelled_resolve, in_bundle_unnum_nexthop, nullptr, in_bundle_moutput,
	in_bundle_ifarequest, in_media_nhfree, nullptr, nullptr, in_mlppp_ifchange, nullptr},
    in_mlppp_cookie_builder, 0,
    {in_bundle_rnhoutput, 0, MLPPP_IFA_FLAGS, nullptr, true, true}};

bool
ppp_bundle(const ifl *l)
{
	return bundle_of(l) == BUNDLE_MLPPP;
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	uint64_t flags;
	const uint32_t mtu = ml_family_change_mtu(f, l, requested_mtu(rq), rq->flags, &flags);
	if (int e = in_wan_config_apply(f, mtu, flags, filter, rq->change != 0))
		return e;
	ml_family_changed(f, l, requested_mtu(rq));
	return 0;
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	iff *nf = nullptr;
	if (int e = in_iff_config_add(l, &mlppp.procs, rq, 0, filter, &nf))
		return e;
	if (ppp_bundle(l) && !in_is_state_replica())
		nf->iff_flags |= IFFF_HARDDOWN;
	ml_set_family_mtu(nf, l, requested_mtu(rq), &nf->iff_flags);
	// Lowered below what was asked: listeners and engines learn the MTU
	// the bundle carries.
	if (nf->iff_flags & IFFF_MTU_BOUNDED)
		iff_change(nf);
	*out = nf;
	return 0;
}

void
remove(ifl *l, iff *f)
{
	if (ppp_bundle(l))
		uppp_iff_cleanup(f);
	(void)in_media_family_delete(f);
}

} // namespace

wan_cookie_fn
in_mlppp_cookie_builder(const ifl *l)
{
	if (wan_lsq_porttype(l->ifl_ifd->ifd_type))
		return if_pfe_lsq_add_cookie_header;
	return wan_kind_of(l->ifl_ifd) == WAN_ML ? if_pfe_ml_add_cookie_header :
	    if_pfe_ls_add_cookie_header;
}

const iff_procs &in_mlppp_procs = mlppp.procs;

void
ml_set_family_mtu(iff *f, ifl *l, uint32_t mtu, uint64_t *flags)
{
	if (ml_bundle *b = l != nullptr && ml_bundle_of != nullptr ? ml_bundle_of(l) : nullptr) {
		ml_set_family_mtu(f, b, mtu, flags);
		return;
	}
	// A unit no bundle module keeps carries what is asked.
	f->iff_mtu = mtu;
	*flags &= ~IFFF_MTU_BOUNDED;
}

uint32_t
ml_family_change_mtu(const iff *f, ifl *l, uint32_t mtu, uint64_t rqflags, uint64_t *flags)
{
	*flags = in_iff_config_flags(rqflags, f->iff_flags);
	const ml_bundle *b = l != nullptr && ml_bundle_of != nullptr ? ml_bundle_of(l) : nullptr;
	if (b == nullptr) {
		*flags &= ~IFFF_MTU_BOUNDED;
		return mtu;
	}
	// Compared as the bundle would make it; the configured MTU is stored
	// only once the change is (ml_family_changed).
	bool reduced;
	const uint32_t out = ml_family_mtu(b, f, mtu, &reduced);
	if (b->mb_kind == 15 || b->mb_kind == 16)
		*flags = reduced ? *flags | IFFF_MTU_BOUNDED : *flags & ~IFFF_MTU_BOUNDED;
	return out;
}

void
ml_family_changed(iff *f, ifl *l, uint32_t mtu)
{
	if (ml_bundle *b = l != nullptr && ml_bundle_of != nullptr ? ml_bundle_of(l) : nullptr) {
		uint64_t flags = f->iff_flags;
		ml_set_family_mtu(f, b, mtu, &flags);
	}
}

int
in_mlppp_ifchange(iff *f, uint32_t, uint32_t mask2)
{
	if (!(mask2 & 0x8) || f->iff_ifl == nullptr)
		return 0;
	const uint32_t dev = wan_ifd_mtu(f->iff_ifl->ifl_ifd);
	const uint32_t limit = dev > 4 ? dev - 4 : 0;
	if (f->iff_mtu > limit) {
		f->iff_mtu = limit;
		iff_change(f);
	}
	return 0;
}

int
in_mlppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove, ppp_bundle};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

} // namespace kernel
