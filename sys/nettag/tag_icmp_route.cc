// The way back for an ICMP error about a labelled packet: by IP in the
// table of the label route's outgoing unit when the label ended there (or
// the route is a VRF route), else, when asked for, back along the LSP with
// the received stack pushed again.

#include "nettag/tag_icmp.h"
#include "nettag/tag_lookup.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_output.h"
#include "nettag/tag_var.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

constexpr int EXT_HDRS = 8;	// extension header and object header

bool
sends_to_one(const rnh *nh)
{
	return nh->rnh_type >= RNH_UNICAST && nh->rnh_type <= RNH_RESOLVE &&
	    !rnh_is_indr_multirt(nh);
}

uint32_t
unit_index(const rnh *nh)
{
	return nh != nullptr && nh->rnh_iff != nullptr && nh->rnh_iff->iff_ifl != nullptr ?
	    nh->rnh_iff->iff_ifl->ifl_index : 0;
}

// The IPv4 route toward dst in the table of the final next hop's unit.
rt *
ip_way_back(int mode, const uint8_t *dst, const rnh *fnh)
{
	uint32_t unit = unit_index(fnh);
	iff *inet = unit != 0 ? iff_by_index(unit, AF_INET_RT) : nullptr;
	rtb *t = inet != nullptr ? rt_table_find(AF_INET_RT, inet->iff_rtbindex) : nullptr;
	if (t == nullptr)
		return nullptr;
	rt *r = ip_rtmatch(mode, dst, unit, t);
	return icmp_usable_route(r) ? r : nullptr;
}

} // namespace

void
tag_icmp_route(int mode, const uint8_t *dst, uint32_t iflidx, const uint8_t *ext,
    uint16_t extlen, uint32_t *ifl, rt **ip_route, rt **label_route)
{
	*ifl = 0;
	*ip_route = nullptr;
	*label_route = nullptr;
	if (ext == nullptr || extlen < EXT_HDRS + 4)
		return;
	const uint8_t *top = ext + EXT_HDRS;
	uint8_t key[TAG_KEY_BYTES];
	tag_encodekey_fromtag(key, iflidx, top);
	rt *r = tag_lookup(key, iflidx);
	rnh *fnh = r != nullptr && r->rt_nh != nullptr ? rt_get_final_nexthop(r, 1) : nullptr;
	if (fnh == nullptr || fnh->rnh_iff == nullptr)
		return;
	bool bottom = (top[2] & 0x1) != 0;
	bool by_ip = (r->rt_flags & RTF_TABLE_GW) != 0;
	if (!by_ip) {
		const tagt *d = tag_nh_desc(fnh);
		switch (d != nullptr ? d->tagt_op : TAGOP_NONE) {
		case TAGOP_SWAP: case TAGOP_SWAP_PUSH: case TAGOP_SWAP_PUSH2:
			break;
		case TAGOP_POP:
			by_ip = bottom;
			break;
		case TAGOP_POP_INNER:
			if (bottom)
				return;
			break;
		default:
			return;
		}
	}
	if (by_ip) {
		if (rt *back = ip_way_back(mode, dst, fnh)) {
			*ip_route = back;
			*ifl = unit_index(back->rt_nh);
			return;
		}
	}
	if (tag_icmp_label_switch && sends_to_one(fnh)) {
		*label_route = r;
		*ifl = unit_index(fnh);
	}
}

int
tag_icmp_send(mbuf *m, rt *label_route, const uint8_t *ext, uint16_t extlen)
{
	int n = int(extlen) - EXT_HDRS;
	if (label_route == nullptr || label_route->rt_nh == nullptr || ext == nullptr || n <= 0 ||
	    n > 4 * TAG_ICMP_EXT_ENTRIES) {
		m_freem(m);
		return 0;
	}
	uint8_t ttl = mtod<const uint8_t *>(m)[8];
	if ((m = tag_prepend(m, n)) == nullptr)
		return 0;
	auto *stack = mtod<uint8_t *>(m);
	memcpy(stack, ext + EXT_HDRS, size_t(n));
	for (int i = 0; i < n; i += 4) {
		stack[i + 3] = ttl;
		if (stack[i + 2] & 0x1)
			break;
	}
	rnh *nh = label_route->rt_nh;
	nh->rnh_packets++;
	nh->rnh_bytes += uint64_t(m_pkthdr(m).len);
	return nh->rnh_output(nh, m, TAG_OUT_LOCAL);
}

} // namespace kernel
