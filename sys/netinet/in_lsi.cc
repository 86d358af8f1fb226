// IPv4 on label-switched interfaces: a family with no procedures at all;
// every caller of a slot gets its empty-slot answer.

#include "netinet/in_loop.h"

#include "netinet/in_rtable.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs in_lsi_procs = {};

namespace {

constexpr uint32_t IN_LSI_MIN_MTU = 64;

// Label-switched devices keep no MTU of their own: the family bounds it.
uint32_t
device_mtu(const ifl *)
{
	return 0xffffffff;
}

uint32_t
family_mtu(const ifl *l, uint32_t requested)
{
	uint32_t dev = device_mtu(l);
	return requested != 0 && requested < dev ? requested : dev;
}

} // namespace

int
in_lsi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	switch (op) {
	case 1: {
		if (l == nullptr || rq == nullptr)
			return EINVAL;
		if (rq->mtu >= 1 && rq->mtu < IN_LSI_MIN_MTU)
			return EINVAL;
		auto *in = static_cast<in_iff *>(malloc(sizeof(in_iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (in == nullptr)
			return ENOMEM;
		iff *nf = &in->base;
		nf->iff_proc = &in_lsi_procs;
		nf->iff_mtu = family_mtu(l, rq->mtu);
		nf->iff_flags = in_iff_config_flags(rq->flags, 0);
		nf->iff_af = AF_INET_RT;
		nf->iff_rtbindex = rq->rtbindex;
		nf->iff_filterword = -1;
		if (filter != nullptr)
			__builtin_memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
		if (int e = iff_attach(l, nf)) {
			free(in, M_IFFAMILY);
			return e;
		}
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case 2: {
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		if (rq->mtu >= 1 && rq->mtu < IN_LSI_MIN_MTU)
			return EINVAL;
		if (out != nullptr)
			*out = f;
		uint32_t mtu = family_mtu(f->iff_ifl, rq->mtu);
		uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
		bool same = filter == nullptr ||
		    __builtin_memcmp(f->iff_filters, filter, sizeof f->iff_filters) == 0;
		if (same && mtu == f->iff_mtu && flags == f->iff_flags)
			return 0;
		if (!same)
			__builtin_memcpy(f->iff_filters, filter, sizeof f->iff_filters);
		f->iff_mtu = mtu;
		f->iff_flags = flags;
		iff_change(f);
		return 0;
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		// Labelled next hops of the family belong to the label layer,
		// which is not built: there are none to delete.
		iff_detach(f);
		free(f, M_IFFAMILY);
		return 0;
	}
	return EOPNOTSUPP;
}

namespace {

void
in_lsi_register(void *)
{
	if (iff_binding_register(IFF_LINK_LSI, AF_INET_RT, in_lsi_iffconfig) != 0)
		panic("in_lsi: binding refused");
}

} // namespace

SYSINIT(in_lsi_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_lsi_register, nullptr);

} // namespace kernel
