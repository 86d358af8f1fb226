// The link-layer glue of TNP on Ethernet (type 0x8850): the neighbour
// output routine that prepends the neighbour's prebuilt Ethernet header
// and hands the frame to the device, and the entry through which the
// Ethernet input hands TNP frames to the TNP input queue.
//
// The device side is reached through one hook, `tnp_link_send`; attaching
// to the Ethernet layer points it at the device output of the logical
// interface the neighbour was heard on. Until then frames to other boards
// have nowhere to go and fail with ENETDOWN.

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "nettnp/tnp_subr.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

tnp_link_send_t tnp_link_send;

// The device keeps its address as a link-level address record; only a
// record of the link family with a 6-byte address and room for it counts.
const uint8_t *
tnp_ifl_lladdr(ifl *ifp)
{
	if (ifp == nullptr || ifp->ifl_ifd == nullptr || ifp->ifl_ifd->ifd_lladdr == nullptr)
		return nullptr;
	const auto *sdl = static_cast<const sockaddr_dl *>(ifp->ifl_ifd->ifd_lladdr);
	if (sdl->sdl_family != AF_LINK_SDL || sdl->sdl_alen != ETHER_ADDR_LEN ||
	    SDL_HEAD_LEN + sdl->sdl_nlen + sdl->sdl_alen > sdl->sdl_len)
		return nullptr;
	return sdl->sdl_data + sdl->sdl_nlen;
}

namespace {

// The frame already carries the neighbour's link header.
int
tnp_ether_send(uint32_t ifl_index, mbuf *m)
{
	ifl *l = ifl_by_index(ifl_index);
	if (l == nullptr || l->ifl_ifd == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	return ether_output_frame(l->ifl_ifd, m);
}

int
tnp_ether_demux(ifl *l, mbuf *m, int)
{
	m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	tnp_ether_input(m);
	return 0;
}

// Only units with a TNP family take TNP frames; the link header stays on
// for the hello input, which learns the sender's MAC from it.
const ether_input_reg tnp_ether_reg = {ETHERTYPE_TNP, AF_TNP, 0, tnp_ether_demux, 0};

} // namespace

int
tnp_ether_attach()
{
	int error = ether_register_input(&tnp_ether_reg);
	if (error == EEXIST && ether_input_lookup(ETHERTYPE_TNP) == &tnp_ether_reg)
		error = 0;
	if (error != 0) {
		kern_log(LOG_ERR, "tnp_ether_attach: ethertype 0x8850 not registered, error %d\n",
		    error);
		return error;
	}
	tnp_link_send = tnp_ether_send;
	return 0;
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
	if (!ifq_enqueue(&tnpintrq, frame)) {
		m_freem(frame);
		return;
	}
	schednetisr(NETISR_TNP);
}

} // namespace kernel
