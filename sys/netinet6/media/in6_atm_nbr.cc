// Static neighbours of multipoint IPv6 ATM units: each /128 route names
// its VC in a link-level address (VPI/VCI word, then the VC's shaping
// parameters); the binding makes the VC, a next hop with the VC's header
// and the route, and removes all three together.

#include "netinet6/media/in6_atm.h"

#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_nbr_req.h"
#include "netinet6/media/in6_p2p_ifa.h"
#include "netinet6/media/in6_vc_ifa.h"
#include "netinet6/media/in6_wan_unit.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t SDL_SEL_LEN = 8;
constexpr uint32_t SHAPING_KIND = 41;	// byte of the shaping parameters

// 0, 39 for an address that is missing or not link-level, 22 for one
// whose lengths disagree or do not fit the stored form. The circuit's
// parameters are its shaping.
int
parse(const uint8_t *gw, in6_nbr_circuit *v)
{
	if (gw == nullptr || gw[1] != 18 || gw[0] < 14)
		return EDESTADDRREQ;
	const uint32_t total = gw[0], nlen = gw[9], alen = gw[10], slen = gw[11];
	if (alen < 4 || alen > 4 + IN6_ATM_SHAPING_MAX || total < 12 + nlen + alen + slen)
		return EINVAL;
	if (in_is_state_replica() ? slen != SDL_SEL_LEN : false)
		return EINVAL;
	// The stored copy carries an 8-byte selector.
	if (12 + nlen + alen + SDL_SEL_LEN > IN6_ATM_LLADDR_MAX)
		return EINVAL;
	const uint8_t *a = gw + 12 + nlen;
	v->id = be32_get(a);
	v->params = alen > 4 ? a + 4 : nullptr;
	v->params_len = alen - 4;
	v->sel = slen != 0 ? a + alen : nullptr;
	return 0;
}

uint8_t
shaping_kind(const in6_nbr_circuit &v)
{
	return v.params != nullptr && v.params_len > SHAPING_KIND ? v.params[SHAPING_KIND] : 0;
}

// The stored copy: head, name and address as given, then the selector.
void
store(in6_atm_nh *a, const uint8_t *gw)
{
	const uint32_t nlen = gw[9], alen = gw[10];
	const uint32_t len = 12 + nlen + alen + SDL_SEL_LEN;
	memset(a->an_lladdr, 0, sizeof a->an_lladdr);
	memcpy(a->an_lladdr, gw, 12 + nlen + alen);
	if (in_is_state_replica() && gw[11] == SDL_SEL_LEN)
		memcpy(a->an_lladdr + 12 + nlen + alen, gw + 12 + nlen + alen, SDL_SEL_LEN);
	a->an_lladdr[0] = uint8_t(len);
	a->an_lladdr[11] = SDL_SEL_LEN;
	a->an_lllen = uint8_t(len);
}

uint32_t
first_word(const uint8_t *rw)
{
	uint32_t w;
	memcpy(&w, rw, 4);
	return w;
}

void
set_first_word(in6_atm_nh *a, uint32_t w)
{
	memcpy(a->an_rw, &w, 4);
}

uint32_t
key(rnh *nh)
{
	in6_atm_nh *a = in6_atm_nh_of(nh);
	return in6_wan_unit_of(a->an_ifl).atm_gen2 ? a->an_vckey : first_word(a->an_rw);
}

const in6_wan_media *
ops()
{
	return in6_wan_media_ops;
}

// The VC of a neighbour made in the ATM layer; the cookie is the
// replicated one on a mirrored kernel, else the one the layer gives.
int
vc_add(ifl *l, in6_atm_nh *a, const in6_nbr_circuit &v)
{
	if (ops() == nullptr || ops()->atm_vpci_add == nullptr)
		return EOPNOTSUPP;
	a->an_rwlen = uint8_t(in6_atm_setrewrite(l, a->an_rw));
	if (in_is_state_replica() && v.sel != nullptr)
		set_first_word(a, be16_get(v.sel));
	uint32_t cookie = first_word(a->an_rw);
	ifvc *vc = nullptr;
	if (int e = ops()->atm_vpci_add(l, v.id, &cookie, v.params, v.params_len, &vc))
		return e;
	set_first_word(a, cookie);
	a->an_vckey = cookie;
	// The circuit's record is reported as the IPv4 family's VC maps do.
	if (vc != nullptr)
		ifvc_attached(vc);
	return 0;
}

void
vc_delete(ifl *l, uint32_t cookie)
{
	if (ops() != nullptr && ops()->atm_vpci_delete != nullptr)
		ops()->atm_vpci_delete(l, cookie);
}

int
vc_action(ifl *l, uint32_t cookie, bool add)
{
	return ops() != nullptr && ops()->atm_vc_action != nullptr ?
	    ops()->atm_vc_action(l, add ? 6 : 7, cookie) : 0;
}

void
release(rnh *nh)
{
	in6_atm_nh_of(nh)->an_lllen = 0;
	in6_media_nhfree(nh);
}

bool
fits(iff *f, const in6_nbr_circuit &)
{
	ifl *l = f->iff_ifl;
	in6_wan_unit u = in6_wan_unit_of(l);
	const uint32_t clen = u.atm_gen2 ? ATM_COOKIE_GEN2 : ATM_COOKIE_GEN1;
	const uint32_t rwlen = uint32_t(in6_atm_getrewrite_len(l));
	if (u.ifd_mtu >= rwlen + f->iff_mtu - clen)
		return true;
	kern_log(LOG_DEBUG, "%s: E2BIG (%s) MTU: ifd=%d iff=(%d + %d - %d)\n", "in6_atm_rtrequest",
	    l->ifl_ifd->ifd_name, int(u.ifd_mtu), int(f->iff_mtu), int(rwlen), int(clen));
	return false;
}

int
open(iff *f, rnh *nh, const uint8_t *gw, const in6_nbr_circuit &v)
{
	in6_atm_nh *a = in6_atm_nh_of(nh);
	store(a, gw);
	return vc_add(f->iff_ifl, a, v);
}

int
change(iff *f, rnh *nh, const uint8_t *gw, const in6_nbr_circuit &v)
{
	ifl *l = f->iff_ifl;
	in6_atm_nh *a = in6_atm_nh_of(nh);
	const uint32_t oc = key(nh);
	kern_log(LOG_DEBUG, "%s: ocookie=%x\n", "in6_atm_rtrequest", unsigned(oc));
	if (ops() == nullptr || ops()->atm_vpci_find == nullptr ||
	    !ops()->atm_vpci_find(l->ifl_ifd, oc))
		return EINVAL;
	in6_nbr_circuit old;
	if (parse(a->an_lladdr, &old) != 0)
		old = {};
	if (old.id != v.id || shaping_kind(old) != shaping_kind(v)) {
		// A new circuit: made first, so a refusal leaves the old one.
		in6_atm_nh fresh = *a;
		if (int e = vc_add(l, &fresh, v))
			return e;
		vc_delete(l, oc);
		memcpy(a->an_rw, fresh.an_rw, sizeof a->an_rw);
		a->an_rwlen = fresh.an_rwlen;
		a->an_vckey = fresh.an_vckey;
		store(a, gw);
		rnh_change(nh);
		return 0;
	}
	if (v.params == nullptr && in_is_state_replica())
		return 0;
	if (ops()->atm_vpci_info_change != nullptr)
		if (int e = ops()->atm_vpci_info_change(l, oc, v.id, v.params, v.params_len))
			return e;
	if (v.params != nullptr && old.params != nullptr && v.params_len == old.params_len)
		memcpy(const_cast<uint8_t *>(old.params), v.params, v.params_len);
	else if (v.params != nullptr)
		store(a, gw);
	return 0;
}

// A static neighbour whose route a walk removed.
void
drop(rnh *nh)
{
	in6_atm_nh *a = in6_atm_nh_of(nh);
	if (a->an_lllen != 0)
		vc_delete(a->an_ifl, first_word(a->an_rw));
	release(nh);
}

} // namespace

const in6_nbr_medium in6_atm_nbr = {true, parse, fits, open, key, vc_delete, vc_action,
    release, change, drop};

int
in6_atm_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t, const uint8_t *gw, rt **out)
{
	return in6_nbr_request(in6_atm_nbr, {t, plen, dst, type, ifindex, nhtype, gw}, op, out);
}

} // namespace kernel
