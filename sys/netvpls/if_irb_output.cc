// The IRB device's output: a packet sent on an IRB unit leaves through a
// layer-2 unit of the unit's VPLS instance, any usable one for a group
// destination, else the one its neighbour's resolver put in the packet.

#include "netvpls/if_irb_var.h"

#include "net/if_stats.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

constexpr int32_t M_L2GROUP = M_PROTO5;	// a link-level group destination
constexpr int32_t M_IRB_FLOOD = M_PROTO4;	// sent by a layer-2 unit of our choice

int
drop(mbuf *m, int error)
{
	m_freem(m);
	return error;
}

} // namespace

int
if_pfe_irb_ttp_output(ifd *, mbuf *m)
{
	if (m == nullptr)
		return EINVAL;
	ifl *irb = irb_ifl_by_index(m_pkthdr(m).lookup_ifl_index);
	if (irb == nullptr)
		return drop(m, ENOENT);
	uint32_t l2idx;
	if (m->flags & M_L2GROUP) {
		ifl *l2 = nullptr;
		if (irb_unit_any_l2(irb, &l2) != 0)
			return drop(m, ENOENT);
		m_setflags(m, m->flags | M_IRB_FLOOD);
		l2idx = l2->ifl_index;
	} else {
		l2idx = m_pkthdr(m).rcv_ifl_index;
	}
	if (l2idx == 0)
		return drop(m, ENOENT);
	ifl *l2 = ifl_by_index(l2idx);
	// Only a layer-2 unit serving this IRB unit carries its traffic: the
	// index a reused received packet still holds may name the IRB unit
	// itself, whose output this is, or a port of another instance.
	if (l2 == nullptr || l2->ifl_ifd == nullptr || l2->ifl_irb_iflidx != irb->ifl_index)
		return drop(m, ENETDOWN);
	m_pkthdr(m).rcv_ifl_index = l2idx;
	ifd *d = l2->ifl_ifd;
	if (d->ifd_devflags & (IFD_DOWN | IFD_HARDDOWN)) {
		ifd_count_odrop(d);
		return drop(m, ENOENT);
	}
	if (d->ifd_m.output == nullptr)
		return drop(m, ENETDOWN);
	return d->ifd_m.output(d, m);
}

} // namespace kernel
