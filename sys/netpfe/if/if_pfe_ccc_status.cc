// Which media applies a unit's cross-connect status, by the device's
// encapsulation.

#include "netpfe/if/if_pfe_ccc_status.h"

#include "net/ether/if_ether.h"
#include "net/lt/if_lt.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netccc/ccc_ppp.h"
#include "sys/errno.h"

#include <initializer_list>

namespace kernel {

const if_pfe_ccc_media_ops *if_pfe_ccc_media[IF_PFE_CCC_NMEDIA];

namespace {

constexpr uint16_t ENCAPS_LT_DEVICE = 44;

bool
one_of(uint16_t v, std::initializer_list<uint16_t> set)
{
	for (uint16_t s : set)
		if (v == s)
			return true;
	return false;
}

bool
ether_device(uint16_t encaps)
{
	return one_of(encaps, {1, 16, 30, 32, 35, 36, 37, 41, 42, 43, 52});
}

// The registered media of a device encapsulation, or IF_PFE_CCC_NMEDIA.
int
registered_media(uint16_t encaps)
{
	if (one_of(encaps, {8, 22, 33, 46}))
		return IF_PFE_CCC_ATM;
	// The WAN media's frame-relay devices carry their own encapsulation
	// (WAN_IFE_FR) beside the frame-relay kinds.
	if (one_of(encaps, {WAN_IFE_FR, 10, 28, 48, 49, 50, 66, 67}))
		return IF_PFE_CCC_FR;
	if (one_of(encaps, {27, 29}))
		return IF_PFE_CCC_UPPP;
	return IF_PFE_CCC_NMEDIA;
}

// The unit encapsulations by which a logical-tunnel unit cross-connects.
bool
lt_unit_is_ccc(const ifl *l)
{
	return one_of(l->ifl_encaps, {13, 27, 36, 39, 49, 50, 71});
}

} // namespace

int
if_pfe_ifl_ccc_status_apply(ifd *d, ifl *l, uint16_t status)
{
	const bool down = status != 0;
	const uint16_t encaps = d->ifd_encaps;
	if (ether_device(encaps)) {
		if (!ether_ifl_is_ccc_tcc_vpls(l))
			return EOPNOTSUPP;
		ether_ifl_ccc_status_change(d, l, down);
		return 0;
	}
	if (one_of(encaps, {9, 15, 47})) {
		if (!ccc_ppp_ifl_is_ccc(l))
			return EOPNOTSUPP;
		ccc_ppp_ifl_ccc_status_change(d, l, down);
		return 0;
	}
	if (encaps == ENCAPS_LT_DEVICE) {
		if (!lt_unit_is_ccc(l))
			return EOPNOTSUPP;
		lt_ifl_ccc_status_change(lt_of(l), down);
		return 0;
	}
	const int media = registered_media(encaps);
	const if_pfe_ccc_media_ops *ops = media < IF_PFE_CCC_NMEDIA ? if_pfe_ccc_media[media] : nullptr;
	if (ops == nullptr || !ops->is_ccc(l))
		return EOPNOTSUPP;
	ops->status_change(d, l, down);
	return 0;
}

} // namespace kernel
