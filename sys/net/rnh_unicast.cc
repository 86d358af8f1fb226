// Unicast and discard next-hop requests: decoupled next hops held by the
// routing-socket clients that added them.

#include "net/if_var.h"
#include "net/rnh.h"
#include "net/route.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace kernel {

static int
rnh_unicast_add(rtb *t, uint32_t index, int af, uint32_t ifindex, const uint8_t *rewrite,
    const uint8_t *tag, uint8_t owner, uint32_t adder, rnh **result, const uint8_t *hdr)
{
	rnh *nh = nullptr;
	int error = rt_nhfind(t, ifindex, rewrite, 0, index, 0, 0, &nh, tag, af);
	if (error != 0)
		return error;
	if (nh == nullptr)
		return ENOENT;
	nh->rnh_owner_byte = owner;
	*result = nh;
	return rnh_dc_post_add_processing(adder, nh, hdr);
}

int
rnh_unicast_request(int op, uint16_t table, int af, uint32_t index, uint32_t ifindex,
    const uint8_t *rewrite, const uint8_t *tag, uint8_t owner, uint32_t adder, rnh *nh,
    rnh **result, const uint8_t *hdr)
{
	rtb *t = rt_table_find(af, table);
	switch (op) {
	case 1:
		return rnh_unicast_add(t, index, af, ifindex, rewrite, tag, owner, adder, result, hdr);
	case 2:
		if (!vlx_cap(VLX_CAP_REPLICATED) || rnh_is_private(nh))
			return EOPNOTSUPP;
		return rnh_dc_change_processing(nh, hdr);
	case 3:
		return rnh_dc_delete_processing(adder, nh);
	default:
		return EOPNOTSUPP;
	}
}

int
rnh_discard_request(int op, uint16_t table, int af, uint32_t adder, uint32_t index,
    uint8_t reqflags, rnh *nh, rnh **result, const uint8_t *hdr)
{
	bool backup = vlx_cap(VLX_CAP_REPLICATED);
	switch (op) {
	case 1: {
		if (!backup || !(reqflags & 0x2))
			return EOPNOTSUPP;
		rtb *t = rt_table_find(af, table);
		rnh *d = rnh_lookup(index);
		if (d == nullptr) {
			d = rnh_alloc2(sizeof(rnh), index, 0);
			if (d == nullptr)
				return ENOMEM;
			d->rnh_output = ifoutput_discard;
			d->rnh_flags = RNHF_DISCARD | RNHF_CORE_FREES | RNHF_REFCOUNTED;
			if (t != nullptr)
				d->rnh_table = t->rtb_index;
			rnh_attach(d);
		}
		*result = d;
		return rnh_dc_post_add_processing(adder, d, hdr);
	}
	case 2:
		if (!backup || !(reqflags & 0x2))
			return EOPNOTSUPP;
		return rnh_dc_change_processing(nh, hdr);
	case 3:
		return rnh_dc_delete_processing(adder, nh);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
