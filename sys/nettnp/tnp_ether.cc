// The link-layer glue of TNP on Ethernet (type 0x8850): the neighbour
// output routine that prepends the neighbour's prebuilt Ethernet header
// and hands the frame to the device, and the entry through which the
// Ethernet input hands TNP frames to the TNP input queue.
//
// The device side is reached through one hook, `tnp_link_send`, which the
// Ethernet layer sets to its output on a logical interface index; until it
// is set frames to other boards have nowhere to go and fail with ENETDOWN.

#include "net/if_var.h"
#include "nettnp/tnp_subr.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

tnp_link_send_t tnp_link_send;

const uint8_t *
tnp_ifl_lladdr(ifl *ifp)
{
	if (ifp == nullptr || ifp->ifl_ifd == nullptr)
		return nullptr;
	return static_cast<const uint8_t *>(ifp->ifl_ifd->ifd_lladdr);
}

int
tnp_ether_output(tnp_neighbor *nb, mbuf *m)
{
	ifl *ifp = nb->interface;
	ifd *d = ifp != nullptr ? ifp->ifl_ifd : nullptr;
	if (d == nullptr || (d->ifd_ifflags & IFF_DOWN_BITS) != 0 || tnp_link_send == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	m = tnp_mprepend(m, 14);
	if (m == nullptr)
		return ENOBUFS;
	memcpy(m->data, nb->linkhdr, 14);
	return tnp_link_send(ifp->ifl_index, m);
}

void
tnp_ether_input(mbuf *frame)
{
	if (!tnp_ifq_enqueue(&tnpintrq, frame, true)) {
		m_freem(frame);
		return;
	}
	schednetisr(NETISR_TNP);
}

} // namespace kernel
