// The cross-connect family's PPP and Cisco HDLC member: the common
// configuration with this medium's family byte and MTU, and the steps that
// hand a translational PPP unit's options to the PPP layer.

#include "netccc/ccc_ppp.h"

#include "netinet/in_caps.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_send.h"
#include "sys/errno.h"

namespace kernel {

const iff_procs ccc_ppp_procs = {.nh_request = ccc_ppp_nhrequest,
    .getrewrite = ccc_ppp_getrewrite};

namespace {

// The translational family on a PPP unit keeps this bit as the master's
// own (the PPP layer lifts it when the control protocol opens).
constexpr uint64_t IFFF_TCC_MASTER = 0x4;
constexpr uint32_t TCC_OVERHEAD = 4;

bool
ppp_unit(const ifl *l)
{
	return l->ifl_encaps == CCC_ENC_PPP || l->ifl_encaps == CCC_ENC_PPP_TCC ||
	    l->ifl_encaps == CCC_ENC_SERIAL_PPP;
}

bool
ppp_options_unit(const ifl *l)
{
	return ppp_unit(l) && l->ifl_linkkind == CCC_PPP_LINKKIND_TCC;
}

uint8_t
ppp_afbyte(const ifl *l, const iff_config_req *rq)
{
	if (l->ifl_linkkind == CCC_PPP_LINKKIND_TCC)
		return AF_TCC_RT;
	return rq->af != 0 ? rq->af : AF_CCC_RT;
}

uint32_t
ppp_mtu(const ifl *l, uint8_t af)
{
	const uint32_t mtu = in_wan_dev_mtu(l->ifl_ifd);
	if (af != AF_TCC_RT)
		return mtu;
	return mtu > TCC_OVERHEAD ? mtu - TCC_OVERHEAD : 0;
}

int
ppp_added(ifl *l, iff *f, const iff_config_req *rq)
{
	if (f->iff_af == AF_TCC_RT && ppp_unit(l) && !in_is_state_replica())
		f->iff_flags |= IFFF_TCC_MASTER;
	if (ppp_options_unit(l))
		if (int e = uppp_iff_add_handle_tlvs(l, f, rq))
			return e;
	(void)ccc_nhchange(f, nullptr);
	return 0;
}

int
ppp_changing(ifl *l, iff *f, const iff_config_req *rq, bool *done, bool *force)
{
	bool moved = false;
	if (ppp_options_unit(l))
		if (int e = uppp_iff_change(l, f, rq, &moved))
			return e;
	// A PPP-state update only reports what the PPP layer moved, on every
	// unit of these links (uppp_iff_update stops only PPP-run ones).
	if (rq->change & IFF_CFG_PPP_ONLY) {
		if (moved)
			iff_change(f);
		*done = true;
		return 0;
	}
	*force = moved || rq->change != 0;
	return 0;
}

void
ppp_removing(ifl *l, iff *f)
{
	if (ppp_unit(l))
		uppp_iff_cleanup(f);
}

const ccc_medium_steps ppp_steps = {ppp_added, ppp_changing, ppp_removing};
const ccc_medium ppp_medium = {&ccc_ppp_procs, ppp_afbyte, ppp_mtu, true, true, sizeof(ccc_iff),
    &ppp_steps};

} // namespace

int
ccc_ppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return ccc_iffconfig(ppp_medium, l, f, op, rq, out, filter);
}

} // namespace kernel
