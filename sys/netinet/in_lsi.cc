// IPv4 on label-switched interfaces, and the units' family dispatch. The
// IPv4 family has no procedures at all: every caller of a slot gets its
// empty-slot answer.

#include "netinet/in_loop.h"

#include "net/if_fambind.h"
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
	case 1:
		if (l == nullptr || rq == nullptr)
			return EINVAL;
		if (rq->mtu >= 1 && rq->mtu < IN_LSI_MIN_MTU)
			return EINVAL;
		return in_iff_config_add(l, &in_lsi_procs, rq, family_mtu(l, rq->mtu), filter, out);
	case 2:
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		if (rq->mtu >= 1 && rq->mtu < IN_LSI_MIN_MTU)
			return EINVAL;
		if (out != nullptr)
			*out = f;
		in_iff_config_change(f, rq, family_mtu(f->iff_ifl, rq->mtu), filter);
		return 0;
	case 3:
		// Labelled next hops of the family belong to the label layer,
		// which is not built: there are none to delete.
		return iff_config_delete(f);
	}
	return EOPNOTSUPP;
}

int
lsi_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	return iff_binding_dispatch(IFF_LINK_LSI, l, f, op, rq, out, filter);
}

namespace {

void
in_lsi_register(void *)
{
	iff_binding_register_boot(IFF_LINK_LSI, AF_INET_RT, in_lsi_iffconfig, "in_lsi");
}

} // namespace

SYSINIT(in_lsi_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_lsi_register, nullptr);

} // namespace kernel
