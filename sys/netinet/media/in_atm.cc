// IPv4 over ATM: the family configuration and the unit's rewrite. The
// family of a point-to-point unit keeps the VC's rewrite and key in its
// tail; Ethernet-over-ATM families attach through ARP behind the same
// ATM header. PPP-over-ATM families start hard-down until IPCP opens.

#include "netinet/media/in_atm.h"

#include "net/route/route_families.h"
#include "netinet/arp/arp_var.h"
#include "netinet/in_arp.h"
#include "netinet/in_caps.h"
#include "netinet/media/in_atm_list.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_config.h"
#include "netinet/media/in_wan_ifa.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const in_atm_module_ops *in_atm_module;

const iff_procs in_atm_procs = {in_media_labelled_resolve, in_atm_nhrequest, in_atm_rtrequest, in_atm_moutput,
    in_atm_ifarequest, in_atm_nhfree, in_atm_getrewrite, nullptr, in_atm_ifchange, nullptr};

#define IN_ATM_EOA_PROCS(bound)                                                              \
	{                                                                                    \
		{arp_nhresolve, arp_nhrequest, arp_rtrequest, in_atm_eoa_moutput,            \
		    arp_ifarequest, arp_nhfree, in_atm_eoa_getrewrite, nullptr,              \
		    in_atm_eoa_ifchange, nullptr},                                           \
		    in_atm_output, in_atm_eoa_arpoutput, in_atm_eoa_setrewrite,              \
		    in_atm_eoa_setlocal, in_atm_eoa_arpoffset, in_atm_eoa_driver_nh,         \
		    in_atm_eoa_getenaddr, bound,                                             \
	}
const in_link_procs in_atm_eoa_linkprocs = IN_ATM_EOA_PROCS(28);
const in_link_procs in_corra_eoa_linkprocs = IN_ATM_EOA_PROCS(22);
const in_link_procs in_corradsl_eoa_linkprocs = IN_ATM_EOA_PROCS(32);
#undef IN_ATM_EOA_PROCS

namespace {

bool
is_ppp_encaps(uint8_t e)
{
	return e == ATM_ENCAP_PPP_VCMUX || e == ATM_ENCAP_PPP_LLC || e == ATM_ENCAP_PPP_OTHER;
}

bool
ppp_unit(const ifl *l)
{
	return is_ppp_encaps(l->ifl_encaps);
}

const iff_procs *
procs_for(const in_atm_unit &u, uint8_t encaps)
{
	if (encaps != ATM_ENCAP_ETHER)
		return &in_atm_procs;
	if (!u.corra)
		return &in_atm_eoa_linkprocs.base;
	return u.dsl ? &in_corradsl_eoa_linkprocs.base : &in_corra_eoa_linkprocs.base;
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	in_atm_unit u;
	(void)in_atm_unit_of(l, &u);
	uint32_t mtu = 0;
	if (int e = atm_check_inet_mtu(&u, l->ifl_encaps, l->ifl_ifd->ifd_name, rq->mtu, rq->flags,
	    &mtu))
		return e;
	auto *in = static_cast<in_atm_iff *>(malloc(sizeof(in_atm_iff), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (in == nullptr)
		return ENOMEM;
	iff *nf = &in->base.base;
	const bool ppp = is_ppp_encaps(l->ifl_encaps);
	nf->iff_flags = in_iff_config_flags(rq->flags, 0);
	if (ppp && !in_is_state_replica())
		nf->iff_flags |= IFFF_HARDDOWN;
	nf->iff_mtu = mtu;
	nf->iff_af = AF_INET_RT;
	nf->iff_proc = procs_for(u, l->ifl_encaps);
	nf->iff_rtbindex = rq->rtbindex;
	nf->iff_filterword = -1;
	if (filter != nullptr)
		__builtin_memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
	if (!(l->ifl_flags & ATM_IFL_MULTIPOINT)) {
		in_atm_rewrite_build(&u, l->ifl_encaps, &in->ai_rw);
		in->ai_vckey = u.hdr[0];
	}
	const bool eoa = l->ifl_encaps == ATM_ENCAP_ETHER;
	if (int e = eoa ? arp_iffattach(l, nf) : iff_attach(l, nf)) {
		free(in, M_IFFAMILY);
		return e;
	}
	if (ppp) {
		if (int e = uppp_iff_add_handle_tlvs(l, nf, rq)) {
			iff_detach(nf);
			free(in, M_IFFAMILY);
			return e;
		}
	}
	in_atm_ifinit();
	*out = nf;
	return 0;
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	in_atm_unit u;
	(void)in_atm_unit_of(l, &u);
	const bool ppp = is_ppp_encaps(l->ifl_encaps);
	uint32_t mtu = 0;
	const uint32_t pppmtu = ppp ? uppp_mtu(l) : 0;
	if (ppp && rq->mtu == 0 && !(rq->flags & IFFF_MTU_SET) && pppmtu != 0) {
		mtu = pppmtu;
	} else if (int e = atm_check_inet_mtu(&u, l->ifl_encaps, l->ifl_ifd->ifd_name, rq->mtu,
	    rq->flags, &mtu)) {
		return e;
	}
	return in_wan_config_apply(f, mtu, in_iff_config_flags(rq->flags, f->iff_flags), filter,
	    rq->change != 0);
}

void
remove(ifl *l, iff *f)
{
	in_atm_family_nh_drop(f);
	in_wan_profiles_release(f);
	if (is_ppp_encaps(l->ifl_encaps))
		uppp_iff_cleanup(f);
	if (l->ifl_encaps == ATM_ENCAP_ETHER)
		arp_iffdetach(f);
	else
		iff_detach(f);
	free(f, M_IFFAMILY);
}

} // namespace

bool
in_atm_unit_of(const ifl *l, in_atm_unit *out)
{
	*out = {};
	return l != nullptr && l->ifl_ifd != nullptr && in_atm_module != nullptr &&
	    in_atm_module->unit != nullptr && in_atm_module->unit(l, out);
}

void
in_atm_setrewrite(ifl *l, in_atm_rw *rw)
{
	in_atm_unit u;
	if (!in_atm_unit_of(l, &u)) {
		__builtin_memset(rw, 0, sizeof *rw);
		return;
	}
	in_atm_rewrite_build(&u, l->ifl_encaps, rw);
}

int
in_atm_getrewrite_len(ifl *l)
{
	in_atm_unit u;
	if (!in_atm_unit_of(l, &u))
		return 0;
	return in_atm_rewrite_len(&u, l->ifl_encaps);
}

int
in_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || rq == nullptr)
		return EINVAL;
	in_atm_unit u;
	if (!in_atm_unit_of(l, &u))
		return ENODEV;
	static constexpr in_wan_config_ops ops = {add, change, remove, ppp_unit};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

} // namespace kernel
