// Frames bridged to a VE (a unit of a label-switched or VPN tunnel device,
// the routing engine's side of a pseudowire). Such a unit has no wire of
// its own: its address routes go by the pseudowire's label-pushing next hop
// on a core port, and pushing the label is the forwarding engine's. So the
// frame goes to the engine as a VPLS packet of the VE's unit, the form in
// which the engine hands the routing engine what arrives on the pseudowire,
// and the engine sends it on with the pseudowire's labels. The routing
// engine never puts it on the core port itself, where it would leave
// unlabelled.

#include "netvpls/vpls_bridge.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netinet/ip/ip_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t LINK_ENCAPS_LSI = 20, LINK_ENCAPS_VPN_LOOP = 31;

} // namespace

bool
vpls_ifl_is_ve(const ifl *l)
{
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	return d != nullptr &&
	    (d->ifd_encaps == LINK_ENCAPS_LSI || d->ifd_encaps == LINK_ENCAPS_VPN_LOOP);
}

mbuf *
vpls_ve_engine_packet(ifl *ve, mbuf *m)
{
	m_tag *t = m_tag_alloc(0, MTAG_PFE_PROTO, 1, M_NOWAIT);
	if (t == nullptr) {
		m_freem(m);
		return nullptr;
	}
	*reinterpret_cast<uint8_t *>(t + 1) = uint8_t(if_pfe_family(VPLS_AF));
	m_tag_prepend(m, t);
	m->flags |= M_PFE_L3OUT;
	m_pkthdr(m).lookup_ifl_index = ve->ifl_index;
	return m;
}

ifd *
vpls_ve_port(const ifl *ve)
{
	rnh *nh = nullptr;
	if (vpls_iff_get_interface_nh(ve->ifl_index, nullptr, &nh) != 0 || nh->rnh_iff == nullptr ||
	    nh->rnh_iff->iff_ifl == nullptr)
		return nullptr;
	return nh->rnh_iff->iff_ifl->ifl_ifd;
}

int
vpls_ve_output(ifl *ve, ifd *port, mbuf *m)
{
	if ((m = vpls_ve_engine_packet(ve, m)) == nullptr) {
		ifd_count_odrop(port);
		return ENOBUFS;
	}
	return if_pfe_ttp_output(port, m);
}

} // namespace kernel
