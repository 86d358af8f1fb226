// A tagged unit's host frames carry exactly one tag in their own header,
// taken from the unit's VLAN part; a double-tagged unit gives its second
// (inner) pair. The TPID is written as the unit gives it.

#include "net/ether/if_ether_hdr.h"

#include "net/ether/if_ether_vlan.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/systm.h"

namespace kernel {

bool
ether_unit_tag(const ifl *l, uint8_t tag[4])
{
	const ether_vlan_part *v = l != nullptr ? ether_ifl_vlan(l) : nullptr;
	if (v == nullptr)
		return false;
	uint16_t tags = ether_vlan_be16(v->ev_tags);
	if (tags == 0)
		return false;
	if (tags > 1) {
		memcpy(tag, v->ev_inner_tpid, 2);
		memcpy(tag + 2, v->ev_inner, 2);
	} else {
		memcpy(tag, v->ev_outer_tpid, 2);
		memcpy(tag + 2, v->ev_outer, 2);
	}
	return true;
}

int
ether_unit_hdrlen(const ifl *l)
{
	uint8_t tag[4];
	return ether_unit_tag(l, tag) ? ETHER_HDR_LEN + 4 : ETHER_HDR_LEN;
}

int
ether_unit_wire_hdrlen(const ifl *l)
{
	// An IRB unit's frames carry its bridge domain's tags.
	if (ifl_is_irb(l))
		return irb_get_ether_hdr_len(l);
	const ether_vlan_part *v = l != nullptr ? ether_ifl_vlan(l) : nullptr;
	const uint16_t tags = v != nullptr ? ether_vlan_be16(v->ev_tags) : 0;
	if (tags == 0)
		return ETHER_HDR_LEN;
	return tags > 1 ? ETHER_HDR_LEN + 8 : ETHER_HDR_LEN + 4;
}

int
ether_unit_header(const ifl *l, const uint8_t *dst, const uint8_t *src, uint16_t type,
    uint8_t *out)
{
	memcpy(out, dst, ETHER_ADDR_LEN);
	memcpy(out + ETHER_ADDR_LEN, src, ETHER_ADDR_LEN);
	int len = 2 * ETHER_ADDR_LEN;
	if (ether_unit_tag(l, out + len))
		len += 4;
	out[len] = uint8_t(type >> 8);
	out[len + 1] = uint8_t(type);
	return len + 2;
}

} // namespace kernel
