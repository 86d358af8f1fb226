// The family of multilink frame-relay member links (family 44): the
// member's link-level address names its bundle; the family keeps a copy.

#include "netinet/media/in_frame.h"

#include "net/if_wan_media.h"
#include "netinet/media/in_media.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint8_t AF_ML_FR = 44;
constexpr uint8_t IFT_MLFR_LINK = 108;
constexpr uint32_t MEMBER_SDL_MIN = 17;

// The member's link-level address: present, of the bundle-link type, and
// longer than 16 bytes, within what the request holds.
int
member_lladdr(const ifl *l, const iff_config_req *rq)
{
	const auto *ll = static_cast<const uint8_t *>(rq->lladdr);
	if (ll == nullptr)
		return EINVAL;
	const uint32_t len = rq->lladdr_len != 0 ? ll[0] : 0;
	if (len < MEMBER_SDL_MIN || len > rq->lladdr_len || ll[8] != IFT_MLFR_LINK) {
		kern_log(LOG_WARNING, "%s: sdl address length %d is invalid", l->ifl_ifd->ifd_name,
		    int(len));
		return EINVAL;
	}
	return 0;
}

} // namespace

int
ml_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr)
		return EINVAL;
	switch (op) {
	case 1: {
		if (rq == nullptr)
			return EINVAL;
		if (int e = member_lladdr(l, rq))
			return e;
		const uint32_t dev = wan_ifd_mtu(l->ifl_ifd);
		const uint32_t over = inframe_overhead(l, wan_unit_of(l) ? wan_unit_of(l)->wu_addr : 0);
		if (rq->mtu != 0 && dev < rq->mtu + over)
			return E2BIG;
		const auto *ll = static_cast<const uint8_t *>(rq->lladdr);
		auto *copy = static_cast<uint8_t *>(malloc(ll[0], M_IFFAMILY, M_NOWAIT));
		if (copy == nullptr)
			return ENOMEM;
		memcpy(copy, ll, ll[0]);
		iff *nf = nullptr;
		if (int e = in_iff_config_add(l, &ml_fr_procs, rq,
		    rq->mtu != 0 ? rq->mtu : (dev > over ? dev - over : 0), filter, &nf)) {
			free(copy, M_IFFAMILY);
			return e;
		}
		nf->iff_af = AF_ML_FR;
		reinterpret_cast<in_iff *>(nf)->ii_media = copy;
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

} // namespace kernel
