// The member-link family of multilink PPP bundles (family 43) on PPP
// links and on PPP over ATM: the member's link-level address names its
// bundle (the bundle device's name with the bundle unit in its sixteenth
// byte, after the record's name); the family keeps a copy of it. Its
// table is empty: the bundle carries the member's packets.

#include "netinet/media/in_ppp.h"

#include "net/route_families.h"
#include "netinet/media/in_atm.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_send.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs ml_sppp_procs = {};

namespace {

constexpr uint8_t AF_ML_PPP = 43;
constexpr uint8_t IFT_ML_LINK = 108;
constexpr uint32_t MEMBER_SDL_MIN = 17;
constexpr uint32_t MIN_MTU = 64;

int
member_lladdr(const ifl *l, const iff_config_req *rq)
{
	const auto *ll = static_cast<const uint8_t *>(rq->lladdr);
	const uint32_t len = ll != nullptr && rq->lladdr_len != 0 ? ll[0] : 0;
	if (ll == nullptr)
		return EINVAL;
	if (len < MEMBER_SDL_MIN || len > rq->lladdr_len || ll[8] != IFT_ML_LINK) {
		kern_log(LOG_WARNING, "%s: sdl address length %d is invalid", l->ifl_ifd->ifd_name,
		    int(len));
		return EINVAL;
	}
	return 0;
}

} // namespace

int
ml_sppp_common_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter, uint32_t overhead, size_t size)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	if (op != 3) {
		if (rq == nullptr)
			return EINVAL;
		if (int e = member_lladdr(l, rq))
			return e;
		if (uppp_unit_state(l).state & UPPP_STATE_NOT_RUN) {
			kern_log(LOG_WARNING, "%s: invalid family for this encapsulation",
			    l->ifl_ifd->ifd_name);
			return EINVAL;
		}
	}
	switch (op) {
	case 1: {
		if (rq->mtu >= 1 && rq->mtu < MIN_MTU)
			return EINVAL;
		const uint32_t dev = in_wan_dev_mtu(l->ifl_ifd);
		const uint32_t room = dev > overhead ? dev - overhead : 0;
		const auto *ll = static_cast<const uint8_t *>(rq->lladdr);
		if (size < sizeof(in_iff))
			size = sizeof(in_iff);
		auto *in = static_cast<in_iff *>(malloc(size, M_IFFAMILY, M_NOWAIT | M_ZERO));
		auto *copy = static_cast<uint8_t *>(malloc(ll[0], M_IFFAMILY, M_NOWAIT));
		if (in == nullptr || copy == nullptr) {
			free(in, M_IFFAMILY);
			free(copy, M_IFFAMILY);
			return ENOMEM;
		}
		memcpy(copy, ll, ll[0]);
		iff *nf = &in->base;
		nf->iff_proc = &ml_sppp_procs;
		nf->iff_flags = rq->flags;
		nf->iff_mtu = rq->mtu != 0 && rq->mtu < room ? rq->mtu : room;
		nf->iff_af = AF_ML_PPP;
		nf->iff_rtbindex = rq->rtbindex;
		nf->iff_filterword = -1;
		if (filter != nullptr)
			memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
		in->ii_media = copy;
		if (int e = iff_attach(l, nf)) {
			free(copy, M_IFFAMILY);
			free(in, M_IFFAMILY);
			return e;
		}
		iff_change(nf);
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case 2:
		if (f == nullptr)
			return ENOENT;
		if (out != nullptr)
			*out = f;
		return 0;
	case 3:
		if (f == nullptr)
			return ENOENT;
		free(reinterpret_cast<in_iff *>(f)->ii_media, M_IFFAMILY);
		iff_detach(f);
		free(f, M_IFFAMILY);
		return 0;
	}
	return EINVAL;
}

int
ml_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return ml_sppp_common_iffconfig(l, f, op, rq, out, filter, 4, sizeof(in_iff));
}

int
ml_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return ml_sppp_common_iffconfig(l, f, op, rq, out, filter, 6, sizeof(in_iff));
}

namespace {

void
ml_sppp_register(void *)
{
	if (iff_binding_register(IFF_LINK_PPP, AF_ML_PPP, ml_sppp_iffconfig) != 0 ||
	    iff_binding_register(IFF_LINK_ATM, AF_ML_PPP, ml_atm_iffconfig) != 0)
		panic("ml_sppp: binding refused");
}

} // namespace

SYSINIT(ml_sppp_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, ml_sppp_register, nullptr);

} // namespace kernel
