// The link-layer netisrs without a queue (LACP, Ethernet OAM, multilink
// frame relay; the frame-relay LMI and the ATM layer's OAM and ILMI
// queues register themselves from the WAN layer, after these). LACP and
// Ethernet OAM drain their own queues (net/if_802_3ad.h,
// net/if_ether_oam.h); the other
// protocols have no module in this system
// yet, so each handler releases what it is handed; the registrations
// stand, so the slots are taken and counted as in a system with those
// modules. ARP, which drains its own queue, registers its handler from
// its own start-up.

#include "net/if_802_3ad.h"
#include "net/if_ether_oam.h"
#include "net/netisr.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

void
link_isr_release(mbuf *m)
{
	if (m != nullptr)
		m_freem(m);
}

} // namespace

void mfr_softintr(mbuf *m) { link_isr_release(m); }

void
link_netisrs_register()
{
	static const struct {
		int n;
		netisr_t handler;
	} regs[] = {
	    {NETISR_LACP, lacp_softintr},
	    {NETISR_ETHOAMLFM, ethoam_lfm_softintr}, {NETISR_ETHOAMCFM, ethoam_cfm_softintr},
	    {NETISR_MFR, mfr_softintr},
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
