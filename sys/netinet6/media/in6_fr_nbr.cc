// Static neighbours of multipoint IPv6 frame-relay units: each /128
// route names its DLCI in a link-level address holding the neighbour's
// Q.922 address; the binding adds the DLCI, a next hop with the
// neighbour's header and the route, and removes them together.

#include "netinet6/media/in6_fr.h"

#include "net/if_var.h"
#include "net/rnh.h"
#include "net/route.h"
#include "net/route_families.h"
#include "netinet6/media/in6_nbr_req.h"
#include "netinet6/media/in6_p2p_ifa.h"
#include "netinet6/media/in6_wan_unit.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const in6_wan_media *ops() { return in6_wan_media_ops; }

// The neighbour's cleaned Q.922 address word: 0, 39 for an address that
// is missing or not link-level, 22 for lengths that disagree or an
// address whose form is not its length.
int
parse(const uint8_t *gw, uint32_t *addr)
{
	if (gw == nullptr || gw[1] != 18 || gw[0] < 14)
		return EDESTADDRREQ;
	const uint32_t total = gw[0], nlen = gw[9], alen = gw[10];
	if (alen < 2 || alen > 4 || total < 12 + nlen + alen)
		return EINVAL;
	uint32_t w = 0;
	for (uint32_t i = 0; i < alen; i++)
		w |= uint32_t(gw[12 + nlen + i]) << (8 * i);
	if (uint32_t(q922_addr_len(w)) != alen)
		return EINVAL;
	*addr = q922_addr_clean(w);
	return 0;
}

int
dlci_add(ifl *l, uint32_t addr, const uint8_t *gw)
{
	if (ops() == nullptr || ops()->fr_dlci_add == nullptr)
		return EOPNOTSUPP;
	return ops()->fr_dlci_add(l, addr, gw);
}

void
dlci_delete(ifl *l, uint32_t addr)
{
	if (ops() != nullptr && ops()->fr_dlci_delete != nullptr)
		ops()->fr_dlci_delete(l, addr);
}

int
mp_hook(ifl *l, uint32_t addr, int action)
{
	return ops() != nullptr && ops()->fr_mp_dlci != nullptr ? ops()->fr_mp_dlci(l, addr, action) :
	    0;
}

void
set_header(ifl *l, in6_fr_nh *n, uint32_t addr)
{
	in6frame_setrewrite(l, &n->fn_hdr, addr);
	n->fn_addr = addr;
}

int
add(const in6_nbr_req &q, iff *f, rt **out)
{
	ifl *l = f->iff_ifl;
	rt *sub = nullptr;
	if (int e = in6_nbr_subnet(q, &sub))
		return e;
	uint32_t addr = 0;
	if (int e = parse(q.gw, &addr))
		return e;
	in6_wan_unit u = in6_wan_unit_of(l);
	if (u.ifd_mtu < in6frame_mtu_hdrlen(addr, u.encaps) + f->iff_mtu)
		return E2BIG;
	if (int e = dlci_add(l, addr, q.gw))
		return e;
	rnh *nh = in6_vc_nhalloc(RNH_UNICAST, f, q.dst, 128, 0);
	if (nh == nullptr) {
		dlci_delete(l, addr);
		return ENOMEM;
	}
	in6_fr_nh *n = in6_fr_nh_of(nh);
	set_header(l, n, addr);
	nh->rnh_ifa = sub->rt_nh->rnh_ifa;
	if (int e = mp_hook(l, addr, 1)) {
		in6_media_nhfree(nh);
		dlci_delete(l, addr);
		return e;
	}
	rt *r = rt_add(q.t, 128, q.dst, 0, in6_nbr_route_type(sub), q.ifindex, 0, nh, nullptr);
	if (r == nullptr) {
		in6_media_nhfree(nh);
		(void)mp_hook(l, addr, 2);
		dlci_delete(l, addr);
		return ENOMEM;
	}
	nh->rnh_link = r;
	*out = r;
	return 0;
}

int
change(const in6_nbr_req &q, iff *f)
{
	rt *r = nullptr;
	if (int e = in6_nbr_host(q, &r))
		return e;
	uint32_t addr = 0;
	if (int e = parse(q.gw, &addr))
		return e;
	in6_fr_nh *n = in6_fr_nh_of(r->rt_nh);
	const uint32_t old = q922_addr_clean(n->fn_addr);
	if (addr == old)
		return 0;
	ifl *l = f->iff_ifl;
	if (int e = dlci_add(l, addr, q.gw))
		return e;
	set_header(l, n, addr);
	dlci_delete(l, old);
	rnh_change(r->rt_nh);
	return 0;
}

int
remove(const in6_nbr_req &q, iff *f)
{
	rt *r = nullptr;
	if (int e = in6_nbr_host(q, &r))
		return e;
	rnh *nh = r->rt_nh;
	const uint32_t addr = in6_fr_nh_of(nh)->fn_addr;
	nh->rnh_link = nullptr;
	rt_delete(q.t, r);
	in6_media_nhfree(nh);
	(void)mp_hook(f->iff_ifl, addr, 2);
	dlci_delete(f->iff_ifl, addr);
	return 0;
}

} // namespace

int
in6frame_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t, const uint8_t *gw, rt **out)
{
	static const in6_nbr_medium medium = {false, add, change, remove};
	return in6_nbr_request(medium, {t, plen, dst, type, ifindex, nhtype, gw}, op, out);
}

int
in6frame_rtdelete(void *, rt *r)
{
	return in6_nbr_rtdelete(r, [](rnh *nh) {
		in6_fr_nh *n = in6_fr_nh_of(nh);
		ifl *l = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
		// A logical-tunnel unit's DLCIs are not the device's.
		const bool dlci = n->fn_hdr.fh_valid && l != nullptr && !in6_wan_unit_of(l).lt_unit;
		const uint32_t addr = n->fn_addr;
		in6_media_nhfree(nh);
		if (dlci)
			dlci_delete(l, addr);
	});
}

} // namespace kernel
