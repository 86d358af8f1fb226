// Which families, next-hop types and next hops the forwarding engines
// care about.

#include "netpfe/rt/rt_pfe.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"

namespace kernel {

extern int vlx_product_type;

bool
rt_pfe_af_interesting(int family)
{
	switch (family) {
	case 2: case 28: case 37: case 40: case 47: case 50:
		return true;
	case 7:	// ISO forwarding exists only on some products
		return (vlx_product_type >= 16 && vlx_product_type <= 18) ||
		    (vlx_product_type >= 22 && vlx_product_type <= 32);
	default:
		return false;
	}
}

bool
rt_pfe_nhtype_interesting(int type)
{
	return type != RNH_PROHIBIT;
}

bool
rt_pfe_rnh_interesing_for_pfe(const rnh *nh)
{
	if (nh == nullptr || !rt_pfe_nhtype_interesting(nh->rnh_type))
		return false;
	int family = nh->rnh_af;
	if (family == 0 && nh->rnh_iff != nullptr)
		family = nh->rnh_iff->iff_af;
	if (family == 0)
		return true;
	return family <= AF_MAX_RT && rt_pfe_af_interesting(family);
}

// Crypto next hops have no records of their own yet; until they do, the
// code that creates them marks them with `force`.
void
rt_pfe_set_rnh_interesting(rnh *nh, int force)
{
	if (nh == nullptr || nh->rnh_pfe != 0)
		return;
	if (force != 0) {
		nh->rnh_pfe = 1;
		return;
	}
	switch (nh->rnh_type) {
	case RNH_UNICAST: {
		iff *f = nh->rnh_iff;
		if (f == nullptr)
			break;
		if (f->iff_af == 50)
			nh->rnh_pfe = 1;
		ifl *l = f->iff_ifl;
		if (l == nullptr)
			break;
		if (l->ifl_encaps == 24 || l->ifl_encaps == 27 ||
		    (l->ifl_encaps == 36 && l->ifl_unit == 0))
			nh->rnh_pfe = 1;
		break;
	}
	case RNH_TABLE:
	case RNH_IFLIST:
	case RNH_SAMPLE:
		nh->rnh_pfe = 1;
		break;
	case RNH_FLOOD:
		if (reinterpret_cast<rnh_flood *>(nh)->rf_subtype == 2)
			nh->rnh_pfe = 1;
		break;
	case RNH_SERVICE: {
		// The members first, so that they reach the engines before the
		// service that names them. No service here has a table next hop.
		auto *sv = reinterpret_cast<rnh_service *>(nh);
		if (sv->sv_count > 1)
			for (uint32_t i = 0; i < sv->sv_count && i < RNH_SERVICE_MAX; i++)
				if (sv->sv_members[i] != nullptr)
					rnh_set_pfe(sv->sv_members[i], 1);
		nh->rnh_pfe = 1;
		break;
	}
	case RNH_COMPOSITE: {
		const uint16_t *func = reinterpret_cast<rnh_comp *>(nh)->rnh_comp_func;
		if (func != nullptr && *func >= 3 && *func <= 5)
			nh->rnh_pfe = 1;
		break;
	}
	default:
		break;
	}
}

uint8_t
rt_pfe_get_slot_from_ifindex(uint32_t ifl_index)
{
	ifl *l = ifl_by_index(ifl_index);
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_type == 0)
		return 255;
	return l->ifl_ifd->ifd_fpc;
}

bool
rt_pfe_is_device_from_ifindex_pseudo(uint32_t ifl_index)
{
	ifl *l = ifl_by_index(ifl_index);
	if (l == nullptr || l->ifl_ifd == nullptr)
		return false;
	switch (l->ifl_ifd->ifd_type) {
	case 29: case 104:	// aggregated devices
	case 30: case 37: case 97:
	case 79: case 80:	// integrated routing and bridging
		return true;
	default:
		return false;
	}
}

} // namespace kernel
