// Static neighbours of multipoint IPv6 frame-relay units: each /128
// route names its DLCI in a link-level address holding the neighbour's
// Q.922 address; the binding adds the DLCI, a next hop with the
// neighbour's header and the route, and removes them together.

#include "netinet6/media/in6_fr.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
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
parse(const uint8_t *gw, in6_nbr_circuit *c)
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
	c->id = q922_addr_clean(w);
	return 0;
}

bool
fits(iff *f, const in6_nbr_circuit &c)
{
	in6_wan_unit u = in6_wan_unit_of(f->iff_ifl);
	return u.ifd_mtu >= in6frame_mtu_hdrlen(c.id, u.encaps) + f->iff_mtu;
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
mp_hook(ifl *l, uint32_t addr, bool add)
{
	return ops() != nullptr && ops()->fr_mp_dlci != nullptr ?
	    ops()->fr_mp_dlci(l, addr, add ? 1 : 2) : 0;
}

void
set_header(ifl *l, rnh *nh, uint32_t addr)
{
	in6frame_setrewrite(l, &in6_fr_nh_of(nh)->fn_hdr, addr);
	in6_fr_nh_of(nh)->fn_addr = addr;
}

uint32_t
key(rnh *nh)
{
	return in6_fr_nh_of(nh)->fn_addr;
}

int
open(iff *f, rnh *nh, const uint8_t *gw, const in6_nbr_circuit &c)
{
	if (int e = dlci_add(f->iff_ifl, c.id, gw))
		return e;
	set_header(f->iff_ifl, nh, c.id);
	return 0;
}

int
change(iff *f, rnh *nh, const uint8_t *gw, const in6_nbr_circuit &c)
{
	const uint32_t old = q922_addr_clean(key(nh));
	if (c.id == old)
		return 0;
	ifl *l = f->iff_ifl;
	if (int e = dlci_add(l, c.id, gw))
		return e;
	set_header(l, nh, c.id);
	dlci_delete(l, old);
	rnh_change(nh);
	return 0;
}

// A static neighbour whose route a walk removed.
void
drop(rnh *nh)
{
	in6_fr_nh *n = in6_fr_nh_of(nh);
	ifl *l = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
	// A logical-tunnel unit's DLCIs are not the device's.
	const bool dlci = n->fn_hdr.fh_valid && l != nullptr && !in6_wan_unit_of(l).lt_unit;
	const uint32_t addr = n->fn_addr;
	in6_media_nhfree(nh);
	if (dlci)
		dlci_delete(l, addr);
}

} // namespace

const in6_nbr_medium in6_fr_nbr = {false, parse, fits, open, key, dlci_delete, mp_hook,
    in6_media_nhfree, change, drop};

int
in6frame_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t, const uint8_t *gw, rt **out)
{
	return in6_nbr_request(in6_fr_nbr, {t, plen, dst, type, ifindex, nhtype, gw}, op, out);
}

} // namespace kernel
