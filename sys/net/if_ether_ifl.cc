// Logical units of an Ethernet device as the routing socket configures
// them. An untagged device has one unit, unit 0, which takes every frame;
// VLAN-tagged units need the VLAN-id tree and are refused.

#include "net/if_ether.h"
#include "idl/ifl_idl.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t ETHER_IFL_FLAGS = 0x191CACD6;
constexpr uint32_t ETHER_IFL_FLAGS_REPLICATED = 0x197CBCDF;
constexpr size_t ETHER_IFL_STATS_LEN = 140;
constexpr uint8_t ETHER_IFL_ENCAPS = 14;	// plain Ethernet
constexpr int ETHER_EBUSY_UNIT = 56;		// the unit still has families

uint32_t
ether_ifl_mask()
{
	return vlx_cap_p->is_state_replica ? ETHER_IFL_FLAGS_REPLICATED : ETHER_IFL_FLAGS;
}

void
ether_ifl_free(ifl *l)
{
	if (l->ifl_counters != nullptr)
		free(l->ifl_counters, M_IFSTAT);
	free(l, M_IFLOGICAL);
}

} // namespace

int
ether_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	ether_ifd *e = d->ifd_ether;
	if (e == nullptr)
		return ENXIO;
	switch (op) {
	case 1: {
		if (msg == nullptr)
			return EINVAL;
		if (d->ifd_units.root != nullptr)
			return EEXIST;
		if (msg->iflm_unit != 0)
			return EINVAL;
		auto *n = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_WAITOK | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->ifl_unit = 0;
		n->ifl_flags = msg->iflm_flags & ether_ifl_mask();
		n->ifl_encaps = ETHER_IFL_ENCAPS;
		n->ifl_counters = malloc(ETHER_IFL_STATS_LEN, M_IFSTAT, M_NOWAIT | M_ZERO);
		if (n->ifl_counters == nullptr) {
			ether_ifl_free(n);
			return ENOMEM;
		}
		if (int error = ifl_attach(d, n, msg->iflm_index.iflx_index); error != 0) {
			ether_ifl_free(n);
			return error;
		}
		e->ed_hdrlen = ETHER_HDR_LEN;
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2: {
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		uint32_t mask = ether_ifl_mask();
		uint32_t want = msg->iflm_flags & mask;
		if ((l->ifl_flags & mask) != want) {
			l->ifl_flags = (l->ifl_flags & ~mask) | want;
			if (if_reports != nullptr && if_reports->ifl != nullptr)
				if_reports->ifl(2, l);
		}
		return 0;
	}
	case 3:
		if (l == nullptr)
			return ENOENT;
		if (l->ifl_families != nullptr)
			return ETHER_EBUSY_UNIT;
		ifl_detach(l);
		ether_ifl_free(l);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
