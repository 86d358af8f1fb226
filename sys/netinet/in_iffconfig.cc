// The family-flag rule every IPv4 binding applies: a configuration sets
// only the bits it owns, and the kernel keeps its own across a change.

#include "netinet/in_caps.h"
#include "netinet/in_procs.h"
#include "netinet/in_rtable.h"

#include "sys/errno.h"
#include "sys/malloc.h"

namespace kernel {

// Merges requested family flags with those already held, and creates or updates family records
// from the result. The add, the change and the unchanged test all take their flags from
// in_iff_config_flags, so they agree on which bits a request may set. A change ends in
// in_iffchange, which notifies through iff_change, only if a filter, flag or MTU differs.
static_assert(offsetof(in_iff, base) == 0);

uint64_t
in_iff_config_mask()
{
	uint32_t low = in_is_state_replica() ? IN_IFF_CFG_LOW_REPLICA : IN_IFF_CFG_LOW;
	return uint64_t(IN_IFF_CFG_HIGH) << 32 | low;
}

uint64_t
in_iff_config_flags(uint64_t requested, uint64_t old)
{
	uint64_t mask = in_iff_config_mask();
	// With mask 0x0f, old 0xa5 and requested 0x3c, 0x0c comes from the request and 0xa0 from the
	// old word: 0xac.
	return (requested & mask) | (old & ~mask);
}

bool
in_iff_config_unchanged(const iff *f, const iff_config_req *rq)
{
	return f->iff_mtu == rq->mtu && f->iff_flags == in_iff_config_flags(rq->flags, f->iff_flags);
}

MALLOC_DECLARE(M_IFFAMILY);

int
in_iff_config_add(ifl *l, const iff_procs *procs, const iff_config_req *rq, uint32_t mtu,
    const void *filter, iff **out, size_t size, int af)
{
	if (l == nullptr || rq == nullptr || size < (af == AF_INET_RT ? sizeof(in_iff) : sizeof(iff)))
		return EINVAL;
	auto *nf = static_cast<iff *>(malloc(size, M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (nf == nullptr)
		return ENOMEM;
	nf->iff_proc = procs;
	nf->iff_flags = in_iff_config_flags(rq->flags, 0);
	nf->iff_mtu = mtu;
	nf->iff_af = af;
	nf->iff_rtbindex = rq->rtbindex;
	nf->iff_filterword = -1;
	if (filter != nullptr)
		__builtin_memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
	// The list owns the record only once attached; until then a failure frees it here and *out
	// stays unwritten.
	if (int e = iff_attach(l, nf)) {
		free(nf, M_IFFAMILY);
		return e;
	}
	if (out != nullptr)
		*out = nf;
	return 0;
}

bool
in_iff_config_filters(iff *f, const void *filter)
{
	if (filter == nullptr || __builtin_memcmp(f->iff_filters, filter, sizeof f->iff_filters) == 0)
		return true;
	__builtin_memcpy(f->iff_filters, filter, sizeof f->iff_filters);
	return false;
}

void
in_iff_config_change(iff *f, const iff_config_req *rq, uint32_t mtu, const void *filter)
{
	uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
	// The filter call stands first because it also stores: behind a flag or MTU test,
	// short-circuiting would skip the copy.
	if (in_iff_config_filters(f, filter) && flags == f->iff_flags && mtu == f->iff_mtu)
		return;
	(void)in_iffchange(f, mtu, uint32_t(flags), uint32_t(flags >> 32));
}

int
in_iffchange(iff *f, uint32_t mtu, uint32_t flags, uint32_t flags2)
{
	f->iff_mtu = mtu;
	f->iff_flags = uint64_t(flags2) << 32 | flags;
	iff_change(f);
	return 0;
}

} // namespace kernel
