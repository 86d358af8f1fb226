// The MPLS family on PPP and Cisco HDLC units, and their labelled input:
// the link layer hands over a labelled packet with its header stripped,
// the stack at the first byte. A PPP unit run by user-space PPP holds its
// family down until MPLSCP opens.

#include "nettag/tag_input.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_sppp.h"
#include "nettag/tag_var.h"

#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_ppp.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_config.h"
#include "netinet/media/in_wan_send.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

const iff_procs tag_pppprocs = {.nh_resolve = tag_pppnhresolve, .nh_request = tag_pppnhR,
    .nh_free = tag_ppp_nhfree};

namespace {

constexpr uint32_t TAG_STACK_ROOM = 12;

bool
on_ppp_device(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_encaps == IFD_ENCAP_PPP;
}

// A PPP unit whose control protocols user-space PPP runs.
bool
ppp_run(const ifl *l)
{
	return on_ppp_device(l) && is_ppp_runnable(l);
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	return tag_wan_family_add(l, &tag_pppprocs, rq, tag_sppp_mtu(l->ifl_ifd, rq->mtu), filter,
	    ppp_run(l), true, out);
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	// Without an MTU of its own a PPP unit takes what PPP negotiated.
	uint32_t asked = rq->mtu;
	if (asked == 0 && ppp_run(l) && !(rq->flags & IFFF_MTU_SET) &&
	    !uppp_unit_state(l).aggregate)
		asked = uppp_mtu(l);
	return in_wan_config_apply(f, tag_sppp_mtu(l->ifl_ifd, asked),
	    in_iff_config_flags(rq->flags, f->iff_flags), filter, false);
}

void
remove(ifl *l, iff *f)
{
	tag_wan_family_remove(f, on_ppp_device(l));
}

void
tag_sppp_register(void *)
{
	if (iff_binding_register(IFF_LINK_PPP, AF_TAG_RT, tag_sppp_iffconfig) != 0)
		panic("tag_sppp: binding refused");
}

} // namespace

uint32_t
tag_sppp_mtu(const ifd *d, uint32_t requested)
{
	const uint32_t dev = in_wan_dev_mtu(d);
	const uint32_t limit = dev > IN_SPPP_OVERHEAD ? dev - IN_SPPP_OVERHEAD : 0;
	if (requested != 0)
		return requested < limit ? requested : limit;
	return limit > TAG_STACK_ROOM ? limit - TAG_STACK_ROOM : limit;
}

int
tag_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	static constexpr in_wan_config_ops ops = {add, change, remove, ppp_run};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

void
tag_sppp_input(mbuf *m)
{
	// As on Ethernet, a unit takes labelled packets only with an MPLS
	// family; Cisco HDLC has no control protocol to hold them back.
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (l == nullptr || iff_find(l, AF_TAG_RT) == nullptr) {
		if (l != nullptr && l->ifl_ifd != nullptr)
			ifd_count_odrop(l->ifl_ifd);
		m_freem(m);
		return;
	}
	tag_recv_input(m);
}

SYSINIT(tag_sppp_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, tag_sppp_register, nullptr);

} // namespace kernel
