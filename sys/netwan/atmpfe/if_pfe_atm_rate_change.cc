// New rates of an open circuit, on both card generations: checked as an
// add checks them, then one SETRATE by the circuit's handle (the VC id of
// a first-generation cookie, the VC index of a second-generation one).

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"
#include "netwan/atm/atm_rate.h"
#include "netwan/atm/atm_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// SETRATE's cell-bundle fields sit where OPEN_VC's do.
constexpr uint32_t P_CBSIZE = 132, P_SAR = 147, P_CBTIMEOUT = 148;

void
put32(uint8_t *b, uint32_t off, uint32_t v)
{
	b[off] = uint8_t(v);
	b[off + 1] = uint8_t(v >> 8);
	b[off + 2] = uint8_t(v >> 16);
	b[off + 3] = uint8_t(v >> 24);
}

} // namespace

int
if_pfe_atm_vpci_change(ifd *d, ifl *l, vpci_node *n, const uint32_t *cookie,
    const uint8_t *params)
{
	if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) ifdindex=%d, cookie=0x%x\n",
	    "if_pfe_atm_vpci_change", d->ifd_name, int(d->ifd_index), *cookie);
	if (params == nullptr)
		return EINVAL;
	if (params[VINFO_CLASS] != 0) {
		if (int e = atm_check_rates(d, atm_ifd(d), params))
			return e;
	}
	if (int e = atm_check_trunk_bandwidth(d, params))
		return e;
	atm_rate_change rc{};
	rc.rc_peak = vinfo_u32(params, VINFO_PEAK);
	rc.rc_sustained = vinfo_u32(params, VINFO_SUSTAIN);
	rc.rc_burst = uint16_t(vinfo_u32(params, VINFO_BURST));
	rc.rc_weight = get_trunk_weight(params);
	if (!if_pfe_atm_gen2(d)) {
		rc.rc_handle = uint16_t(be32(*cookie));
		return if_msg_atm_setrate(d, n != nullptr ? &n->vn_vc : nullptr, rc);
	}
	rc.rc_handle = uint16_t(*cookie >> 16);
	if (n == nullptr || l == nullptr)
		return if_msg_atm_setrate(d, nullptr, rc);
	// The circuit keeps its new block: a later OPEN_VC (a new engine, a
	// retry) carries the new rates and the threshold computed here; the
	// queues' thresholds computed at the open stay.
	uint8_t *b = n->vn_traffic;
	if (b != nullptr && b != params)
		atm_copy_vci_info(params, b);
	if (b != nullptr && vinfo_u32(b, VINFO_EPD) == 0 && !(vinfo_u16(b, VINFO_FLAGS) & VI_COS)) {
		uint32_t epd = 0;
		if_pfe_atm_epd(d, &epd, b[VINFO_CLASS] != 0 ? rc.rc_sustained : 0);
		put32(b, VINFO_EPD, epd);
	}
	uint8_t sar[ATM_IOCTL_PAYLOAD] = {};
	(void)if_pfe_corra_sar_mode(d, l, n, sar);
	memcpy(&rc.rc_bundle_size, sar + P_CBSIZE, 2);
	rc.rc_sar_mode = sar[P_SAR];
	rc.rc_bundle_timeout = sar[P_CBTIMEOUT];
	return if_msg_atm_setrate(d, &n->vn_vc, rc);
}

} // namespace kernel
