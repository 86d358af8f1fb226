// The cross-connect family's media members and their registration with
// the media dispatchers and the Ethernet input.

#include "netccc/ccc_media.h"
#include "netccc/ccc_ppp.h"
#include "netccc/tcc_ether.h"

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "netinet/media/in_atm.h"
#include "sys/syslog.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

const iff_procs ccc_atm_procs = {.nh_request = ccc_atm_nhrequest,
    .getrewrite = ccc_atm_getrewrite};
const iff_procs ccc_fr_procs = {.nh_request = ccc_fr_nhrequest,
    .getrewrite = ccc_fr_getrewrite};
const iff_procs ccc_ether_procs = {.nh_request = ccc_ether_nhrequest,
    .getrewrite = ccc_ether_getrewrite};
const iff_procs ccc_lt_fr_procs = {.nh_request = ccc_fr_nhrequest,
    .getrewrite = ccc_fr_getrewrite};
const iff_procs ccc_lt_ether_procs = {.nh_request = ccc_ether_nhrequest,
    .getrewrite = ccc_ether_getrewrite};

namespace {

constexpr uint32_t IFD_KEEPALIVE_DOWN = 0x8;
constexpr uint32_t IFL_DISABLED = 0x2;

uint32_t
unit_mtu(const ifl *l, uint8_t)
{
	return l->ifl_mtu;
}

uint8_t
ether_afbyte(const ifl *, const iff_config_req *)
{
	return AF_CCC_RT;
}

const ccc_medium atm_medium = {&ccc_atm_procs, ccc_atm_afbyte, unit_mtu, false, true};
const ccc_medium fr_medium = {&ccc_fr_procs, ccc_fr_afbyte, unit_mtu, true, true};
const ccc_medium ether_medium = {&ccc_ether_procs, ether_afbyte, unit_mtu, false, false};

int
ether_hook(ifl *l, mbuf *m)
{
	(void)ccc_ether_input(l, m);
	return ETHER_INPUT_NOIFL;	// the cross-connect took the frame
}

int
tcc_hook(ifl *l, mbuf *m)
{
	(void)tcc_ether_input(l, m);
	return ETHER_INPUT_NOIFL;	// the translational cross-connect took the frame
}

const ether_service_hooks ccc_ether_hooks = {.ccc_input = ether_hook, .tcc_input = tcc_hook};

void
ccc_boot(void *)
{
	ccc_register();
}

} // namespace

uint8_t
ccc_atm_afbyte(const ifl *l, const iff_config_req *)
{
	return l->ifl_encaps == 35 || l->ifl_encaps == 43 ? AF_TCC_RT : AF_CCC_RT;
}

uint8_t
ccc_fr_afbyte(const ifl *l, const iff_config_req *)
{
	return l->ifl_encaps == 36 || l->ifl_encaps == 71 ? AF_TCC_RT : AF_CCC_RT;
}

int
ccc_atm_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw, const void *tag,
    rnh **out)
{
	if (int e = ccc_nhrequest(f, op, type, index, gw, tag, out))
		return e;
	ifl *l = f->iff_ifl;
	if (ifvc *vc = ifvc_findnext(l, nullptr)) {
		if (in_atm_module != nullptr && in_atm_module->ifvc_set_nh != nullptr)
			in_atm_module->ifvc_set_nh(vc, *out);
	} else {
		kern_log(LOG_DEBUG, "%s:(%s) ADD vn->vn_nh vpcinode not found \n", "ccc_atm_nhrequest",
		    l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "");
	}
	return 0;
}

int
ccc_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return ccc_iffconfig(atm_medium, l, f, op, rq, out, filter);
}

int
ccc_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return ccc_iffconfig(fr_medium, l, f, op, rq, out, filter);
}

int
ccc_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return ccc_iffconfig(ether_medium, l, f, op, rq, out, filter);
}

int
ccc_ether_input(ifl *l, mbuf *m)
{
	if (l == nullptr || l->ifl_ifd == nullptr ||
	    (l->ifl_ifd->ifd_ifflags & IFD_KEEPALIVE_DOWN) || (l->ifl_flags & IFL_DISABLED)) {
		m_freem(m);
		return 0;
	}
	return ccc_input(l, m);
}

void
ccc_register()
{
	iff_binding_register_boot(IFF_LINK_ATM, AF_CCC_RT, ccc_atm_iffconfig, "ccc_atm");
	iff_binding_register_boot(IFF_LINK_ATM, AF_TCC_RT, ccc_atm_iffconfig, "ccc_atm");
	iff_binding_register_boot(IFF_LINK_FRAME, AF_CCC_RT, ccc_fr_iffconfig, "ccc_fr");
	iff_binding_register_boot(IFF_LINK_FRAME, AF_TCC_RT, ccc_fr_iffconfig, "ccc_fr");
	iff_binding_register_boot(IFF_LINK_PPP, AF_CCC_RT, ccc_ppp_iffconfig, "ccc_ppp");
	iff_binding_register_boot(IFF_LINK_PPP, AF_TCC_RT, ccc_ppp_iffconfig, "ccc_ppp");
	iff_binding_register_boot(IFF_LINK_ETHER, AF_CCC_RT, ccc_ether_iffconfig, "ccc_ether");
	iff_binding_register_boot(IFF_LINK_ETHER, AF_TCC_RT, tcc_ether_iffconfig, "tcc_ether");
	if (iff_info_binding_register(IFF_LINK_ETHER, AF_TCC_RT, tcc_ether_iffinfo) != 0)
		panic("tcc_ether: information binding refused");
	ether_services = &ccc_ether_hooks;
}

SYSINIT(ccc_boot, SI_SUB_PROTO_IF, SI_ORDER_ANY, ccc_boot, nullptr);

} // namespace kernel
