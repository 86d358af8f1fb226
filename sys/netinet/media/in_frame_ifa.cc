// Addresses of frame-relay families and the static DLCI maps of
// multipoint units. A point-to-point unit's subnet leaves through a next
// hop carrying its DLCI's header; a multipoint unit's subnet rejects
// until a DLCI map gives one of its addresses a host route of its own.

#include "netinet/media/in_frame.h"

#include "net/ether/if_ether.h"
#include "net/if_wan_media.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/media/in_media.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Gives frame-relay families their addresses and multipoint units their DLCI maps. Address
// requests run through in_media_ifarequest, with frame_member supplying the frame-relay steps. A
// map request then needs such an address: inframe_rtrequest finds the subnet holding the
// destination, registers the DLCI and adds a host route whose next hop carries that DLCI's header.
// When the subnet goes, subnet_gone walks the routes below it and removes the mapped ones first.
constexpr uint8_t RT_IFHOST = 9, RT_IFHOST_DOWN = 12;
// Packs both host route types, one to a nibble, as 0xc9 for the lookup in inframe_rtrequest.
constexpr int HOST_TYPES = RT_IFHOST_DOWN << 4 | RT_IFHOST;

bool
point_to_point(const iff *f)
{
	return f->iff_ifl != nullptr && (f->iff_ifl->ifl_flags & IFF_POINTOPOINT) != 0;
}

rnh *
subnet_nh(iff *f, const uint8_t *dst, uint32_t index, ifa *a)
{
	if (!point_to_point(f)) {
		rnh *nh = inframe_nhmake(RNH_REJECT, f, dst, index);
		if (nh != nullptr)
			nh->rnh_ifa = a;
		return nh;
	}
	rnh *nh = inframe_nhmake(RNH_UNICAST, f, dst, index);
	if (nh == nullptr)
		return nullptr;
	nh->rnh_output = inframe_output;
	nh->rnh_ifa = a;
	// The header must be copied before the count, which goes by its length.
	inframe_of(nh)->fn_rw = in_frame_of(f)->fi_rw;
	inframe_count_six(f, inframe_of(nh)->fn_rw, 1);
	return nh;
}

struct walk_arg {
	ifl *l;
	rtb *t;
};

// A DLCI-mapped host route under the subnet goes with its subnet.
int
drop_mapped(void *arg, rt *r)
{
	auto *w = static_cast<walk_arg *>(arg);
	rnh *nh = r->rt_nh;
	// The tests pick out mapped routes alone: the subnet's reject next hop and the broadcast and
	// network routes have other outputs, and a dropped next hop has lost its address.
	if (r->rt_plen == 32 && nh != nullptr && nh->rnh_output == inframe_output &&
	    inframe_of(nh)->fn_rw.set && nh->rnh_addr != nullptr)
		inframe_rtdelete(w->l, w->t, r);
	return 0;
}

void
subnet_gone(iff *f, rtb *t, rt *subnet)
{
	// Maps are refused on point-to-point units, so there is nothing to walk for.
	if (point_to_point(f))
		return;
	walk_arg w = {f->iff_ifl, t};
	t->rtb_ops->rn_walk(t, subnet, 3, f->iff_ifl->ifl_index, nullptr, 0, drop_mapped, &w);
}

// subnet_nh and inframe_nhdrop belong together: in_media_nhdrop would free the socket address,
// which here lies inside the next hop.
const in_media_ifa_member frame_member = {inframe_output, 0, IFAF_REQUESTED, nullptr, true, true,
    subnet_nh, inframe_nhdrop, in_media_bcast_requested, subnet_gone, true, nullptr,
    inframe_rtchange};

// The address of a host route's subnet on the family, or null.
ifa *
subnet_of(iff *f, const uint8_t *dst)
{
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_remote_nh != nullptr &&
		    ((be32_get(a->ifa_dest) ^ be32_get(dst)) & in_mask(a->ifa_plen)) == 0)
			return a;
	return nullptr;
}

bool
is_local(iff *f, const uint8_t *dst)
{
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_local_nh != nullptr && memcmp(a->ifa_addr, dst, 4) == 0)
			return true;
	return false;
}

} // namespace

int
inframe_map_dlci(const uint8_t *gw, uint32_t *addr)
{
	// The length is tested first, so that bytes 9 and 10 may be read; the sum below then keeps the
	// copy loop within the record.
	if (gw == nullptr || gw[0] < 14 || gw[1] != AF_LINK_SDL)
		return EDESTADDRREQ;
	const uint32_t nlen = gw[9], alen = gw[10];
	if (alen < 2 || alen > 4 || SDL_HEAD_LEN + nlen + alen > gw[0])
		return EINVAL;
	uint32_t w = 0;
	for (uint32_t i = 0; i < alen; i++)
		w |= uint32_t(gw[SDL_HEAD_LEN + nlen + i]) << (8 * i);
	w = inframe_normalize(w);
	// The extension bits must end the address where the stated length does, or the header written
	// from this word would have another size.
	if (uint32_t(wan_q922_len(w)) != alen)
		return EINVAL;
	*addr = w;
	return 0;
}

int
inframe_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (in_iff_rtb(f) == nullptr)
		return EINVAL;
	return in_media_ifarequest(frame_member, f, op, rq, out);
}

void
inframe_rtdelete(ifl *l, rtb *t, rt *r)
{
	rnh *nh = r->rt_nh;
	rt_delete(t, r);
	if (nh == nullptr)
		return;
	// The DLCI word is read out of the header before the next hop is let go.
	if (inframe_of(nh)->fn_rw.set)
		fr_dlci_delete(l, inframe_rewrite_addr(inframe_of(nh)->fn_rw));
	nh->rnh_link = nullptr;
	inframe_nhdrop(nh);
}

int
inframe_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t, const uint8_t *gw, rt **out)
{
	if (out != nullptr)
		*out = nullptr;
	// A replica accepts type 12 as well as 9; elsewhere 9 is the only type.
	const uint8_t want_type = in_is_state_replica() ? RT_IFHOST_DOWN : RT_IFHOST;
	if (plen != 32 || nhtype != RNH_UNICAST || (type != RT_IFHOST && type != want_type))
		return EINVAL;
	iff *f = iff_by_index(ifindex, AF_INET_RT);
	if (f == nullptr || f->iff_ifl == nullptr)
		return ENOENT;
	if (point_to_point(f))
		return EOPNOTSUPP;
	ifl *l = f->iff_ifl;
	uint32_t addr = 0;
	if (op == 1 || op == 2)
		if (int e = inframe_map_dlci(gw, &addr))
			return e;
	rt *r = op == 2 || op == 3 ? ip_rtfind(dst, HOST_TYPES, ifindex, 0, 0, t) : nullptr;
	switch (op) {
	case 1: {
		ifa *a = subnet_of(f, dst);
		if (a == nullptr)
			return ENOENT;
		if (a->ifa_plen == 32 || is_local(f, dst))
			return EEXIST;
		// The family's MTU must fit behind this DLCI's header. With device MTU 1504 and family MTU
		// 1500 a two-byte address fits exactly on a plain unit, while a three-byte one needs 1506.
		if (wan_ifd_mtu(l->ifl_ifd) < inframe_overhead(l, addr) + f->iff_mtu)
			return E2BIG;
		// DLCI, next hop, notification and route are made in that order, and each failure below
		// undoes the steps already done.
		if (int e = fr_dlci_add(l, addr))
			return e;
		rnh *nh = inframe_nhmake(RNH_UNICAST, f, dst, 0);
		if (nh == nullptr) {
			fr_dlci_delete(l, addr);
			return ENOMEM;
		}
		nh->rnh_output = inframe_output;
		nh->rnh_ifa = a;
		inframe_setrewrite(l, &inframe_of(nh)->fn_rw, addr);
		inframe_count_six(f, inframe_of(nh)->fn_rw, 1);
		if (int e = fr_dlci_notify(l, addr, 1)) {
			inframe_nhdrop(nh);
			fr_dlci_delete(l, addr);
			return e;
		}
		const uint8_t rtype = (a->ifa_flags & IFAF_IFDEST) ? RT_IFHOST_DOWN : RT_IFHOST;
		rt *made = rt_add(t, 32, dst, 0, rtype, ifindex, 0, nh, nullptr);
		if (made == nullptr) {
			inframe_nhdrop(nh);
			(void)fr_dlci_notify(l, addr, 2);
			fr_dlci_delete(l, addr);
			return ENOMEM;
		}
		nh->rnh_link = made;
		// Attached only now that a route holds it; the failure paths above drop it unattached.
		rnh_attach(nh);
		if (out != nullptr)
			*out = made;
		return 0;
	}
	case 2: {
		if (r == nullptr)
			return ENOENT;
		rnh *nh = r->rt_nh;
		if (nh == nullptr || nh->rnh_type != RNH_UNICAST || nh->rnh_output != inframe_output)
			return EINVAL;
		fr_rewrite &rw = inframe_of(nh)->fn_rw;
		const uint32_t old = inframe_rewrite_addr(rw);
		if (old == addr)
			return 0;
		// The new DLCI is added before the old one is deleted, so a failure leaves the existing
		// map as it was.
		if (int e = fr_dlci_add(l, addr))
			return e;
		// The count is lowered by the old header's length and raised by the new one's, so the
		// rewrite must stand between the two calls.
		inframe_count_six(f, rw, -1);
		inframe_setrewrite(l, &rw, addr);
		inframe_count_six(f, rw, 1);
		fr_dlci_delete(l, old);
		rnh_change(nh);
		if (out != nullptr)
			*out = r;
		return 0;
	}
	case 3:
		if (r == nullptr)
			return ENOENT;
		if (r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_UNICAST ||
		    r->rt_nh->rnh_output != inframe_output)
			return EINVAL;
		(void)fr_dlci_notify(l, inframe_rewrite_addr(inframe_of(r->rt_nh)->fn_rw), 2);
		inframe_rtdelete(l, t, r);
		return 0;
	}
	return EOPNOTSUPP;
}

} // namespace kernel
