// What a Yukon-2 port does for the router's interface model: the start
// routine that hands its send queue to the port's transmit function, the
// restart of stalled output from the interrupt routine, and the link
// reports of a port that is its own interface.

#include "dev/yukon/port/if_yk_port.h"
#include "net/bpf/bpfdesc.h"
#include "sys/mbuf.h"

namespace kernel {

void
yk_ifd_change(yk_port *pt, uint32_t mask)
{
	if (pt->in_model)
		em_ifd_model_change(&pt->ifd_model, &pt->ifd, mask);
}

void
SkGeOutput(em_ifd *ifdp)
{
	auto *pt = static_cast<yk_port *>(ifdp->ifd_softc);
	yk_context *c = pt->ctx;
	int port = c->dual ? pt->index : c->active;
	// Until the link comes up the packets wait in the queue.
	if (!c->operational[port])
		return;
	while (mbuf *m = ifd_sndq_dequeue(ifdp)) {
		uint64_t len = uint64_t(m->M_dat.mh.hdr.len);
		// The ring lock keeps the reclaim from freeing the packet before
		// the taps have seen it.
		mtx_lock(&c->tx_lock[port]);
		if (c->xmit[port](c, port, m) == 0) {
			mtx_unlock(&c->tx_lock[port]);
			ifd_sndq_prepend(&ifdp->ifd_snd, m);
			ifdp->ifd_flags |= IFD_OACTIVE;
			return;
		}
		if (pt->in_model && pt->ifd_model.ifd_bpf != nullptr)
			bpf_ifdmtap(&pt->ifd_model, m, 0);
		mtx_unlock(&c->tx_lock[port]);
		ifdp->ifd_opackets++;
		ifdp->ifd_obytes += len;
	}
}

void
yk_restart_output(yk_context *c)
{
	for (int p = 0; p < c->nports; p++) {
		if (!c->dual && p != c->active)
			continue;
		yk_port *pt = c->ports[p];
		if (pt == nullptr || !(pt->ifd.ifd_flags & IFD_OACTIVE) || yk_ring_free(&c->tx[p]) < 1)
			continue;
		pt->ifd.ifd_flags &= uint16_t(~IFD_OACTIVE);
		SkGeOutput(&pt->ifd);
	}
}

void
yk_port_input(yk_context *c, int port, mbuf *m)
{
	yk_port *pt = c->ports[port];
	if (pt == nullptr) {
		m_freem(m);
		return;
	}
	em_ifd *i = &pt->ifd;
	if (pt->in_model && pt->ifd_model.ifd_bpf != nullptr)
		bpf_ifdmtap(&pt->ifd_model, m, 1);
	i->ifd_ipackets++;
	i->ifd_ibytes += uint64_t(m->M_dat.mh.hdr.len);
	if (pt->in_model && pt->ifd_model.ifd_input != nullptr) {
		(void)pt->ifd_model.ifd_input(&pt->ifd_model, m);
		return;
	}
	i->ifd_iqdrops++;
	m_freem(m);
}

void
yk_port_link_change(yk_context *c, int port, bool up)
{
	yk_port *pt = c->ports[port];
	if (pt == nullptr)
		return;
	em_ifd *i = &pt->ifd;
	if (!up) {
		i->ifd_flags |= IFD_LINKDOWN;
		i->ifd_down_reason |= IFD_DOWN_LINK;
		yk_ifd_change(pt, IFD_CHANGE_LINK | IFD_CHANGE_FLAGS);
		return;
	}
	i->ifd_flags &= uint16_t(~IFD_LINKDOWN);
	i->ifd_down_reason &= ~IFD_DOWN_LINK;
	uint32_t mask = IFD_CHANGE_LINK | IFD_CHANGE_FLAGS;
	if (i->ifd_speed != c->if_speed[port]) {
		i->ifd_speed = c->if_speed[port];
		mask |= IFD_CHANGE_MEDIA;
	}
	uint8_t duplex = c->duplex_status[port] == 3 || c->duplex_status[port] == 5 ? 2 : 1;
	if (duplex != i->ifd_duplex) {
		i->ifd_duplex = duplex;
		mask |= IFD_CHANGE_MEDIA;
	}
	if (pt->cfg_speed == 0 && pt->cfg_duplex == 0) {
		// Automatic media: the link's outcome becomes the port's.
		pt->cfg_speed = i->ifd_speed;
		pt->cfg_duplex = i->ifd_duplex;
		i->ifd_media_flags = pt->cfg_media;
		mask |= IFD_CHANGE_MEDIA;
	}
	yk_ifd_change(pt, mask);
	// A restart of the chip cleared the MAC's groups: load them again.
	vlx_yk_addr_filter(i);
	(void)SkAddrMcUpdate(c, port);
}

} // namespace kernel
