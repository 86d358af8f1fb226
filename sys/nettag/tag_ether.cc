// The MPLS family on Ethernet units. Labelled frames from Ethernet: both
// MPLS Ethertypes reach MPLS input on units with an MPLS family, their
// link header stripped. Unicast MPLS to a group address is refused by the
// Ethernet input itself.

#include "nettag/tag_ether.h"

#include "nettag/tag_input.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_var.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/if_fambind.h"
#include "net/if_var.h"
#include "netinet/in_arp.h"
#include "netinet/in_procs.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs tag_etherprocs = {.nh_resolve = arp_nhresolve, .nh_request = tag_nhrequest,
    .nh_free = arp_nhfree};

namespace {

constexpr uint32_t TAG_ETHER_MIN_MTU = 64;
constexpr uint32_t TAG_STACK_ROOM = 12;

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
	if (iff_binding_register(IFF_LINK_ETHER, AF_TAG_RT, tag_ether_iffconfig) != 0)
		panic("tag_ether: binding refused");
	for (const ether_input_reg &r : tag_ether_regs)
		if (int error = ether_register_input(&r); error != 0)
			kern_log(LOG_ERR, "%s: ethertype 0x%04x not registered, error %d\n",
			    "tag_ether_register", unsigned(r.type), error);
}

} // namespace

uint32_t
tag_ether_mtu(const ifd *d, uint32_t requested)
{
	const ether_ifd *e = d != nullptr ? ether_of(d) : nullptr;
	uint32_t hdr = e != nullptr && e->ed_hdrlen != 0 ? e->ed_hdrlen : ETHER_HDR_LEN;
	uint32_t payload = uint32_t(ETHER_MAX_FRAME) - hdr;
	if (requested != 0)
		return requested < payload ? requested : payload;
	return payload > TAG_STACK_ROOM ? payload - TAG_STACK_ROOM : payload;
}

int
tag_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || rq == nullptr)
		return EINVAL;
	switch (op) {
	case 1: {
		if (rq->mtu >= 1 && rq->mtu < TAG_ETHER_MIN_MTU)
			return EINVAL;
		int error = in_iff_config_add(l, &tag_etherprocs, rq,
		    tag_ether_mtu(l->ifl_ifd, rq->mtu), filter, out, sizeof(iff), AF_TAG_RT);
		if (error == 0)
			tag_iffadd(l);
		return error;
	}
	case 2: {
		if (f == nullptr)
			return ENOENT;
		if (rq->mtu >= 1 && rq->mtu < TAG_ETHER_MIN_MTU)
			return EINVAL;
		if (out != nullptr)
			*out = f;
		uint32_t mtu = tag_ether_mtu(l->ifl_ifd, rq->mtu);
		uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
		if (in_iff_config_filters(f, filter) && mtu == f->iff_mtu &&
		    (rq->flags & in_iff_config_mask()) == f->iff_flags)
			return 0;
		return tag_iffchange(f, mtu, flags, 0);
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		tag_iff_nhdelete(f);
		iff_detach(f);
		free(f, M_IFFAMILY);
		tag_iffdelete(l);
		return 0;
	}
	if (out != nullptr)
		*out = f;
	return 0;
}

SYSINIT(tag_ether_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, tag_ether_register, nullptr);

} // namespace kernel
