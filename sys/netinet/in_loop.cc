// IPv4 on loopback units: the family has an address request and nothing
// else; its addresses are local next hops of the unit's table, which is
// how the router's own sockets reach 127.0.0.1.

#include "netinet/in_loop.h"

#include "netinet/in_rtable.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs in_loop_procs = {nullptr, nullptr, nullptr, nullptr, in_loop_ifarequest,
    nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

constexpr uint32_t IN_LOOP_MTU = 0xffffffff;

} // namespace

int
in_loop_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in_loop_ifa_request(f, op, rq, out, false);
}

int
in_loop_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	switch (op) {
	case 1: {
		if (l == nullptr || rq == nullptr)
			return EINVAL;
		auto *in = static_cast<in_iff *>(malloc(sizeof(in_iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (in == nullptr)
			return ENOMEM;
		iff *nf = &in->base;
		nf->iff_proc = &in_loop_procs;
		nf->iff_flags = in_iff_config_flags(rq->flags, 0);
		nf->iff_mtu = rq->mtu != 0 ? rq->mtu : IN_LOOP_MTU;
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
		if (out != nullptr)
			*out = f;
		uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
		uint32_t mtu = rq->mtu != 0 ? rq->mtu : f->iff_mtu;
		bool same = filter == nullptr ||
		    __builtin_memcmp(f->iff_filters, filter, sizeof f->iff_filters) == 0;
		if (same && flags == f->iff_flags && mtu == f->iff_mtu)
			return 0;
		if (!same)
			__builtin_memcpy(f->iff_filters, filter, sizeof f->iff_filters);
		f->iff_flags = flags;
		f->iff_mtu = mtu;
		iff_change(f);
		return 0;
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		iff_detach(f);
		free(f, M_IFFAMILY);
		return 0;
	}
	return EOPNOTSUPP;
}

namespace {

void
in_loop_register(void *)
{
	if (iff_binding_register(IFF_LINK_LOOP, AF_INET_RT, in_loop_iffconfig) != 0)
		panic("in_loop: binding refused");
}

} // namespace

SYSINIT(in_loop_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_loop_register, nullptr);

} // namespace kernel
