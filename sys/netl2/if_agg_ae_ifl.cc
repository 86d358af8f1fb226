// Logical units of an aggregated Ethernet bundle. A bundle unit is an
// Ethernet unit (one untagged unit or VLAN units in the device's VLAN
// tree) that member units name: the members waiting for it join when it
// comes and give their ports back when it goes.

#include "netl2/if_agg_ae_ifd.h"

#include "idl/ifl_idl.h"
#include "net/if_agg_ae.h"
#include "net/if_agg_member.h"
#include "net/if_ether.h"
#include "net/if_ether_vlan.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int AE_EBUSY_UNIT = 56;	// the unit still has a family

// The request's VLAN record names other tags than the unit has.
bool
vlan_differs(const ifl *l, const ifl_msg *msg)
{
	const uint8_t *r = msg->iflm_lladdr;
	if (r == nullptr || msg->iflm_lladdr_len < uint32_t(ETHER_VLAN_CFG_MINLEN) ||
	    r[0] < ETHER_VLAN_CFG_MINLEN || r[0] > msg->iflm_lladdr_len)
		return false;
	const ether_vlan_part *now = ether_ifl_vlan(l);
	if (now == nullptr)
		return true;
	const auto *v = reinterpret_cast<const ether_vlan_part *>(r + ETHER_VLAN_PART_OFF);
	return memcmp(now->ev_outer, v->ev_outer, 2) != 0 || memcmp(now->ev_inner, v->ev_inner, 2) != 0 ||
	    memcmp(now->ev_tags, v->ev_tags, 2) != 0;
}

} // namespace

int
ae_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1: {
		ifl *n = nullptr;
		if (int e = ether_iflconfig(d, nullptr, 1, rq, &n))
			return e;
		(void)ae_bundle_assoc_links(n, 1);
		ae_bundlestate_ifd_change(d);
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2:
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		// The members' next hops carry the unit's tags.
		if (vlan_differs(l, msg) && (l->ifl_families != nullptr || ae_bundle_members(l) != 0))
			return EINVAL;
		return ether_iflconfig(d, l, 2, rq, out);
	case 3:
		if (l == nullptr)
			return ENOENT;
		if (l->ifl_families != nullptr)
			return AE_EBUSY_UNIT;
		(void)ae_bundle_assoc_links(l, 3);
		ae_bundlestate_ifd_change(d);
		return ether_iflconfig(d, l, 3, rq, out);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
