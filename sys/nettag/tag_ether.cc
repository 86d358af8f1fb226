// Labelled frames from Ethernet: both MPLS Ethertypes reach MPLS input on
// units with an MPLS family, their link header stripped. Unicast MPLS to
// a group address is refused by the Ethernet input itself.

#include "nettag/tag_input.h"
#include "nettag/tag_var.h"

#include "net/ethernet.h"
#include "net/if_ether.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int
tag_ether_input(ifl *, mbuf *m, int)
{
	tag_recv_input(m);
	return 0;
}

const ether_input_reg tag_ether_regs[] = {
	{ETHERTYPE_MPLS, AF_TAG_RT, ETHER_IN_STRIP, tag_ether_input, 0},
	{ETHERTYPE_MPLS_MCAST, AF_TAG_RT, ETHER_IN_STRIP, tag_ether_input, 0},
};

void
tag_ether_register(void *)
{
	for (const ether_input_reg &r : tag_ether_regs)
		if (int error = ether_register_input(&r); error != 0)
			kern_log(LOG_ERR, "%s: ethertype 0x%04x not registered, error %d\n",
			    "tag_ether_register", unsigned(r.type), error);
}

} // namespace

SYSINIT(tag_ether_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, tag_ether_register, nullptr);

} // namespace kernel
