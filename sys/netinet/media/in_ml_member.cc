// The member-link families of the multilink bundles (in_ml_member.h).

#include "netinet/media/in_ml_member.h"

#include "netinet/in_procs.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint8_t IFT_ML_LINK = 108;
constexpr uint32_t MEMBER_SDL_MIN = 17;

// The member's link-level address: present, of the bundle-link type and
// longer than 16 bytes, within what the request holds.
int
member_lladdr(const ifl *l, const iff_config_req *rq)
{
	const auto *ll = static_cast<const uint8_t *>(rq->lladdr);
	if (ll == nullptr)
		return EINVAL;
	const uint32_t len = rq->lladdr_len != 0 ? ll[0] : 0;
	if (len < MEMBER_SDL_MIN || len > rq->lladdr_len || ll[8] != IFT_ML_LINK) {
		kern_log(LOG_WARNING, "%s: sdl address length %d is invalid", l->ifl_ifd->ifd_name,
		    int(len));
		return EINVAL;
	}
	return 0;
}

int
add(const in_ml_member_kind &k, ifl *l, const iff_config_req *rq, iff **out, void *filter,
    uint32_t overhead, size_t size)
{
	uint32_t mtu = 0;
	if (int e = k.mtu(l, rq, overhead, &mtu))
		return e;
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
	nf->iff_proc = k.procs;
	nf->iff_flags = k.masked_flags ? in_iff_config_flags(rq->flags, 0) : rq->flags;
	nf->iff_mtu = mtu;
	nf->iff_af = k.af;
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

} // namespace

int
in_ml_member_iffconfig(const in_ml_member_kind &k, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter, uint32_t overhead, size_t size)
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
		if (k.refused != nullptr && k.refused(l))
			return EINVAL;
	}
	switch (op) {
	case 1:
		return add(k, l, rq, out, filter, overhead, size);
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
