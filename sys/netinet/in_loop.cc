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
	case 1:
		return in_iff_config_add(l, &in_loop_procs, rq, rq != nullptr && rq->mtu != 0 ?
		    rq->mtu : IN_LOOP_MTU, filter, out);
	case 2:
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		if (out != nullptr)
			*out = f;
		in_iff_config_change(f, rq, rq->mtu != 0 ? rq->mtu : f->iff_mtu, filter);
		return 0;
	case 3:
		return iff_config_delete(f);
	}
	return EOPNOTSUPP;
}

namespace {

void
in_loop_register(void *)
{
	iff_binding_register_boot(IFF_LINK_LOOP, AF_INET_RT, in_loop_iffconfig, "in_loop");
}

} // namespace

SYSINIT(in_loop_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_loop_register, nullptr);

} // namespace kernel
