// The TNP family's binding on Ethernet links: a family request of the
// routing socket for family 38 on an Ethernet unit (the interface daemon
// configuring the internal port) reaches tnp_ether_iffconfig through the
// Ethernet family dispatcher, as the other families' requests reach theirs.

#include "net/if_fambind.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

int
tnp_ether_binding(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr)
		return EINVAL;
	// The binding's request carries no second flags word: none is asked.
	return tnp_ether_iffconfig(l, f, op, rq->mtu, rq->flags, 0, rq->rtbindex, out);
}

void
tnp_ether_register(void *)
{
	iff_binding_register_boot(IFF_LINK_ETHER, AF_TNP, tnp_ether_binding, "tnp_ether");
}

SYSINIT(tnp_ether_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, tnp_ether_register, nullptr);

} // namespace kernel
