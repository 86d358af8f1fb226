// A dialer unit's information as the routing socket reports it: its
// option block, its PPP link state and whether a connection is wanted,
// then the PPP daemon's items of the unit.

#include "netwan/dialer/dialer_dev.h"

#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netwan/dialer/dialer.h"
#include "netwan/if_spppsubr.h"
#include "sys/systm.h"

namespace kernel {

int
if_pfe_dialer_linfo(ifl *l, void *buf, int privileged)
{
	const int ppp = sppp_linfo(l, nullptr, privileged);
	if (buf == nullptr)
		return int(DIALER_INFO_LEN) + ppp;
	auto *b = static_cast<uint8_t *>(buf);
	uint32_t at = 0;
	dialer_options none = {};
	const dialer_options *o = if_get_dialer_options(l);
	rts_tlv_put(b, &at, DL_TLV_OPTIONS, o != nullptr ? o : &none, sizeof none);
	wan_encap_stats st = {};
	if (wan_media != nullptr && wan_media->ppp_encap_stats != nullptr)
		(void)wan_media->ppp_encap_stats(l->ifl_ifd, 0, &st);
	rts_tlv_put(b, &at, DL_TLV_PPP_STATE, &st, sizeof st);
	const uint8_t wanted = uint8_t(dflt_get_interesting_info(l));
	memset(b + at, 0, 8);	// its filler
	rts_tlv_put(b, &at, DL_TLV_INTERESTING, &wanted, 1);
	return int(at) + sppp_linfo(l, b + at, privileged);
}

} // namespace kernel
