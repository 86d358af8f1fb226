// The link-layer netisrs without a queue (LACP, Ethernet OAM; the
// frame-relay LMI and MFR queues and the ATM layer's OAM and ILMI queues
// register themselves from the WAN layer, after these). LACP and
// Ethernet OAM drain their own queues (net/agg/if_802_3ad.h,
// net/ether/if_ether_oam.h). ARP, which drains its own queue, registers its handler from
// its own start-up.

#include "net/agg/if_802_3ad.h"
#include "net/ether/if_ether_oam.h"
#include "net/netisr.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"

namespace kernel {

void
link_netisrs_register()
{
	static const struct {
		int n;
		netisr_t handler;
	} regs[] = {
	    {NETISR_LACP, lacp_softintr},
	    {NETISR_ETHOAMLFM, ethoam_lfm_softintr}, {NETISR_ETHOAMCFM, ethoam_cfm_softintr},
	};
	for (const auto &r : regs)
		netisr_register(r.n, r.handler, nullptr, 0);
}

namespace {

// With the domains, before any interface can hand them a packet.
void
link_netisrs_boot(void *)
{
	link_netisrs_register();
}
SYSINIT(link_netisrs, SI_SUB_PROTO_DOMAIN, SI_ORDER_SECOND, link_netisrs_boot, nullptr);

} // namespace

} // namespace kernel
