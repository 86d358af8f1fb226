// The MPLS family on ATM and frame-relay units: their MTU rules (room for
// the circuit's own header and three labels), the hold-down of PPP over
// either medium until MPLSCP opens, and the PPP-negotiated MTU on change.
// Next-hop requests in the family go to the unit's IPv4 family with their
// labels (nettag/tag_rw_nh.h).

#include "nettag/tag_sppp.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_var.h"

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/in_caps.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_atm.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs tag_atmprocs = {.nh_resolve = tag_atmnhresolve, .nh_request = tag_nhrequest1,
    .nh_free = tag_atm_nhfree};
const iff_procs tag_frameprocs = {.nh_resolve = tag_frame_nhresolve,
    .nh_request = tag_nhrequest1, .nh_free = tag_frame_nhfree};

namespace {

constexpr uint32_t TAG_STACK_ROOM = 12;
constexpr uint32_t ATM_OVERHEAD = 8;	// the LLC/SNAP header of labelled frames
constexpr uint32_t ATM_DEFAULT_ROOM = 20;
// The frame-relay header of labelled frames: the address and the RFC 2427
// SNAP header (the shorter forms need unit options this system has not).
constexpr uint32_t FR_OVERHEAD = 12;

bool
atm_ppp(const ifl *l)
{
	return l->ifl_encaps == ATM_ENCAP_PPP_VCMUX || l->ifl_encaps == ATM_ENCAP_PPP_LLC ||
	    l->ifl_encaps == ATM_ENCAP_PPP_OTHER;
}

bool
fr_ppp(const ifl *l)
{
	return l->ifl_encaps == WAN_IFLE_PPP_FR;
}

uint32_t
atm_dev_mtu(const ifl *l)
{
	in_atm_unit u;
	(void)in_atm_unit_of(l, &u);
	return u.devmtu;
}

// A medium's procedures, PPP units and MTU rule (E2BIG when an MTU does
// not fit).
struct medium {
	const iff_procs *procs;
	bool (*ppp)(const ifl *l);
	bool ppp_tlvs;		// a new family takes the PPP layer's data
	int (*mtu)(const ifl *l, const iff_config_req *rq, uint32_t *out);
};

int
atm_mtu(const ifl *l, const iff_config_req *rq, uint32_t *out)
{
	const uint32_t d = atm_dev_mtu(l);
	if (rq->mtu != 0 && uint64_t(rq->mtu) + ATM_OVERHEAD > d)
		return E2BIG;
	if ((rq->flags & IFFF_MTU_SET) && rq->mtu != 0)
		*out = rq->mtu;
	else if (d > ATM_DEFAULT_ROOM)
		*out = d - ATM_DEFAULT_ROOM;
	else
		*out = d > ATM_OVERHEAD ? d - ATM_OVERHEAD : 0;
	return 0;
}

int
fr_mtu(const ifl *l, const iff_config_req *rq, uint32_t *out)
{
	const uint32_t d = wan_ifd_mtu(l->ifl_ifd);
	if (rq->mtu != 0) {
		if (uint64_t(rq->mtu) + FR_OVERHEAD > d)
			return E2BIG;
		*out = rq->mtu;
		return 0;
	}
	const uint32_t m = d > FR_OVERHEAD ? d - FR_OVERHEAD : 0;
	*out = m > TAG_STACK_ROOM ? m - TAG_STACK_ROOM : m;
	return 0;
}

const medium atm_medium = {&tag_atmprocs, atm_ppp, true, atm_mtu};
const medium fr_medium = {&tag_frameprocs, fr_ppp, false, fr_mtu};

template <const medium &md>
int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	uint32_t mtu;
	if (int e = md.mtu(l, rq, &mtu))
		return e;
	return tag_wan_family_add(l, md.procs, rq, mtu, filter, md.ppp(l), md.ppp_tlvs, out);
}

template <const medium &md>
int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	uint32_t mtu;
	// PPP's negotiated MTU stands as it is when none is asked for.
	if (md.ppp(l) && rq->mtu == 0 && !(rq->flags & IFFF_MTU_SET) && uppp_mtu(l) != 0)
		mtu = uppp_mtu(l);
	else if (int e = md.mtu(l, rq, &mtu))
		return e;
	return in_wan_config_apply(f, mtu, in_iff_config_flags(rq->flags, f->iff_flags), filter,
	    false);
}

template <const medium &md>
void
remove(ifl *l, iff *f)
{
	tag_wan_family_remove(f, md.ppp(l));
}

constexpr in_wan_config_ops atm_ops = {add<atm_medium>, change<atm_medium>,
    remove<atm_medium>, atm_ppp};
constexpr in_wan_config_ops fr_ops = {add<fr_medium>, change<fr_medium>, remove<fr_medium>,
    fr_ppp};

void
tag_wan_register(void *)
{
	if (iff_binding_register(IFF_LINK_ATM, AF_TAG_RT, tag_atm_iffconfig) != 0 ||
	    iff_binding_register(IFF_LINK_FRAME, AF_TAG_RT, tag_fr_iffconfig) != 0)
		panic("tag_wan: binding refused");
}

} // namespace

int
tag_wan_family_add(ifl *l, const iff_procs *procs, const iff_config_req *rq, uint32_t mtu,
    void *filter, bool ppp, bool ppp_tlvs, iff **out, size_t size)
{
	iff *f = nullptr;
	if (int e = in_iff_config_add(l, procs, rq, mtu, filter, &f, size != 0 ? size : sizeof(iff),
	    AF_TAG_RT))
		return e;
	if (ppp) {
		if (!in_is_state_replica())
			f->iff_flags |= IFFF_HARDDOWN;
		if (int e = ppp_tlvs ? uppp_iff_add_handle_tlvs(l, f, rq) : 0) {
			iff_detach(f);
			free(f, M_IFFAMILY);
			return e;
		}
	}
	*out = f;
	tag_iffadd(l);
	return 0;
}

void
tag_wan_family_remove(iff *f, bool ppp)
{
	ifl *l = f->iff_ifl;
	tag_iff_nhdelete(f);
	if (ppp)
		uppp_iff_cleanup(f);
	iff_detach(f);
	free(f, M_IFFAMILY);
	tag_iffdelete(l);
}

int
tag_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	return in_wan_iffconfig(atm_ops, l, f, op, rq, out, filter);
}

int
tag_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	return in_wan_iffconfig(fr_ops, l, f, op, rq, out, filter);
}

SYSINIT(tag_wan_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, tag_wan_register, nullptr);

} // namespace kernel
