// The Ethernet device's family methods: each family's binding on Ethernet
// links, found by the family byte, configures the unit's family and gives
// its information items.

#include "net/ether/if_ether.h"

#include "net/if_fambind.h"
#include "net/ether/if_hw_token.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Families whose information is asked only for some operations.
constexpr uint8_t ETHER_AF_BUNDLE_MEMBER = 45, ETHER_AF_VPLS = 50;

} // namespace

int
ether_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	const auto *r = static_cast<const iff_req *>(rq);
	if (r == nullptr && f == nullptr)
		return EINVAL;
	uint8_t af = f != nullptr ? f->iff_af : r->af;
	iff_config_fn fn = iff_binding_find(IFF_LINK_ETHER, af);
	if (fn == nullptr)
		return EPFNOSUPPORT;
	// The shared request carries the family's option TLVs (a VPLS unit's
	// learning limit, an unnumbered donor), its MTU and the link address.
	iff_config_req c = iff_config_req_with_mtu(r, f, op);
	const int before = iff_get_l3iff_count(l);
	int error = fn(l, f, op, &c, out, filter);
	// The family stands (or is gone) whatever the token provider says.
	if (error == 0)
		(void)ether_iff_hw_token_proc(l, op, iff_get_l3iff_count(l), before);
	return error;
}

int
ether_iffinfo(int op, iff *f, void *buf, int)
{
	if (f == nullptr)
		return 0;
	switch (f->iff_af) {
	case ETHER_AF_BUNDLE_MEMBER:
		if ((op != 1 && op != 2) || vlx_cap_p->is_state_replica)
			return 0;
		break;
	case ETHER_AF_VPLS:
		if (op == 3)
			return 0;
		break;
	}
	iff_info_fn fn = iff_info_binding_find(IFF_LINK_ETHER, f->iff_af);
	return fn != nullptr ? fn(op, f, static_cast<uint8_t *>(buf)) : 0;
}

} // namespace kernel
