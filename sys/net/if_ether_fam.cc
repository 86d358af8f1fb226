// The Ethernet device's family method: each family's binding on Ethernet
// links, found by the family byte, configures the unit's family.

#include "net/if_ether.h"

#include "net/if_fambind.h"
#include "sys/errno.h"

namespace kernel {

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
	iff_config_req c = {};
	c.af = af;
	if (r != nullptr) {
		c.flags = r->flags;
		c.rtbindex = r->rtbindex;
	} else {
		c.flags = f->iff_flags;
		c.rtbindex = f->iff_rtbindex;
	}
	if (f != nullptr && op == 2)
		c.mtu = f->iff_mtu;	// the request carries no MTU: keep the family's
	return fn(l, f, op, &c, out, filter);
}

} // namespace kernel
