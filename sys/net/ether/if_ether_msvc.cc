// Family 54 on Ethernet units.

#include "net/ether/if_ether_msvc.h"

#include "net/if_filter.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

const iff_procs msvc_procs = {};

int
msvc_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	const auto *record = static_cast<const uint8_t *>(filter);
	switch (op) {
	case 1: {
		if (l == nullptr || rq == nullptr)
			return EINVAL;
		auto *n = static_cast<iff *>(malloc(sizeof(iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->iff_proc = &msvc_procs;
		n->iff_flags = rq->flags;
		n->iff_filterword = -1;
		n->iff_af = rq->af;
		n->iff_rtbindex = rq->rtbindex;
		(void)iff_copy_filter(n, record);
		if (int e = iff_attach(l, n)) {
			free(n, M_IFFAMILY);
			return e;
		}
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2: {
		if (f == nullptr || rq == nullptr)
			return EINVAL;
		// The table's choice of its primary family is the kernel's bit.
		const uint64_t flags = (rq->flags & ~IFFF_PRIMARY) | (f->iff_flags & IFFF_PRIMARY);
		bool changed = flags != f->iff_flags;
		f->iff_flags = flags;
		if (iff_copy_filter(f, record) != 0)
			changed = true;
		if (changed)
			iff_change(f);
		return 0;
	}
	case 3:
		if (f == nullptr)
			return EINVAL;
		iff_detach(f);
		free(f, M_IFFAMILY);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

namespace {

void
msvc_ether_register(void *)
{
	iff_binding_register_boot(IFF_LINK_ETHER, AF_MSVC, msvc_ether_iffconfig, "msvc_ether");
}

} // namespace

SYSINIT(msvc_ether_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, msvc_ether_register, nullptr);

} // namespace kernel
