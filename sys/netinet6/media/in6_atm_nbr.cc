// Static neighbours of multipoint IPv6 ATM units: each /128 route names
// its VC in a link-level address (VPI/VCI word, then the VC's shaping
// parameters); the binding makes the VC, a next hop with the VC's header
// and the route, and removes all three together.

#include "netinet6/media/in6_atm.h"

#include "net/if_var.h"
#include "net/rnh.h"
#include "net/route.h"
#include "net/route_families.h"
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

// A static neighbour's link address as the binding reads it.
struct vc_lladdr {
	uint32_t vpci;
	const uint8_t *shaping;	// null: none
	uint32_t shaping_len;
	const uint8_t *sel;	// null: none
};

// 0, 39 for an address that is missing or not link-level, 22 for one
// whose lengths disagree or do not fit the stored form.
int
parse(const uint8_t *gw, vc_lladdr *v)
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
	v->vpci = be32_get(a);
	v->shaping = alen > 4 ? a + 4 : nullptr;
	v->shaping_len = alen - 4;
	v->sel = slen != 0 ? a + alen : nullptr;
	return 0;
}

uint8_t
shaping_kind(const vc_lladdr &v)
{
	return v.shaping != nullptr && v.shaping_len > SHAPING_KIND ? v.shaping[SHAPING_KIND] : 0;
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
old_cookie(in6_atm_nh *a)
{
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
vc_add(ifl *l, in6_atm_nh *a, const vc_lladdr &v)
{
	if (ops() == nullptr || ops()->atm_vpci_add == nullptr)
		return EOPNOTSUPP;
	a->an_rwlen = uint8_t(in6_atm_setrewrite(l, a->an_rw));
	if (in_is_state_replica() && v.sel != nullptr)
		set_first_word(a, be16_get(v.sel));
	uint32_t cookie = first_word(a->an_rw);
	if (int e = ops()->atm_vpci_add(l, v.vpci, &cookie, v.shaping, v.shaping_len))
		return e;
	set_first_word(a, cookie);
	a->an_vckey = cookie;
	return 0;
}

void
vc_delete(ifl *l, uint32_t cookie)
{
	if (ops() != nullptr && ops()->atm_vpci_delete != nullptr)
		ops()->atm_vpci_delete(l, cookie);
}

int
vc_action(ifl *l, int action, uint32_t cookie)
{
	return ops() != nullptr && ops()->atm_vc_action != nullptr ?
	    ops()->atm_vc_action(l, action, cookie) : 0;
}

void
release(in6_atm_nh *a)
{
	a->an_lllen = 0;
	in6_media_nhfree(&a->mn.base);
}

int
add(const in6_nbr_req &q, iff *f, rt **out)
{
	ifl *l = f->iff_ifl;
	rt *sub = nullptr;
	if (int e = in6_nbr_subnet(q, &sub))
		return e;
	vc_lladdr v;
	if (int e = parse(q.gw, &v))
		return e;
	in6_wan_unit u = in6_wan_unit_of(l);
	const uint32_t clen = u.atm_gen2 ? ATM_COOKIE_GEN2 : ATM_COOKIE_GEN1;
	const uint32_t rwlen = uint32_t(in6_atm_getrewrite_len(l));
	if (u.ifd_mtu < rwlen + f->iff_mtu - clen) {
		kern_log(LOG_DEBUG, "%s: E2BIG (%s) MTU: ifd=%d iff=(%d + %d - %d)\n",
		    "in6_atm_rtrequest", l->ifl_ifd->ifd_name, int(u.ifd_mtu), int(f->iff_mtu),
		    int(rwlen), int(clen));
		return E2BIG;
	}
	rnh *nh = in6_vc_nhalloc(RNH_UNICAST, f, q.dst, 128, 0);
	if (nh == nullptr)
		return ENOMEM;
	in6_atm_nh *a = in6_atm_nh_of(nh);
	store(a, q.gw);
	nh->rnh_ifa = sub->rt_nh->rnh_ifa;
	if (int e = vc_add(l, a, v)) {
		release(a);
		return e;
	}
	if (int e = vc_action(l, 6, a->an_vckey)) {
		vc_delete(l, a->an_vckey);
		release(a);
		return e;
	}
	rt *r = rt_add(q.t, 128, q.dst, 0, in6_nbr_route_type(sub), q.ifindex, 0, nh, nullptr);
	if (r == nullptr) {
		vc_delete(l, a->an_vckey);
		release(a);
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
	vc_lladdr v;
	if (int e = parse(q.gw, &v))
		return e;
	ifl *l = f->iff_ifl;
	in6_atm_nh *a = in6_atm_nh_of(r->rt_nh);
	const uint32_t oc = old_cookie(a);
	kern_log(LOG_DEBUG, "%s: ocookie=%x\n", "in6_atm_rtrequest", unsigned(oc));
	if (ops() == nullptr || ops()->atm_vpci_find == nullptr ||
	    !ops()->atm_vpci_find(l->ifl_ifd, oc))
		return EINVAL;
	vc_lladdr old;
	if (parse(a->an_lladdr, &old) != 0)
		old = {};
	if (old.vpci != v.vpci || shaping_kind(old) != shaping_kind(v)) {
		// A new circuit: made first, so a refusal leaves the old one.
		in6_atm_nh fresh = *a;
		if (int e = vc_add(l, &fresh, v))
			return e;
		vc_delete(l, oc);
		memcpy(a->an_rw, fresh.an_rw, sizeof a->an_rw);
		a->an_rwlen = fresh.an_rwlen;
		a->an_vckey = fresh.an_vckey;
		store(a, q.gw);
		rnh_change(&a->mn.base);
		return 0;
	}
	if (v.shaping == nullptr && in_is_state_replica())
		return 0;
	if (ops()->atm_vpci_info_change != nullptr)
		if (int e = ops()->atm_vpci_info_change(l, oc, v.vpci, v.shaping, v.shaping_len))
			return e;
	if (v.shaping != nullptr && old.shaping != nullptr && v.shaping_len == old.shaping_len)
		memcpy(const_cast<uint8_t *>(old.shaping), v.shaping, v.shaping_len);
	else if (v.shaping != nullptr)
		store(a, q.gw);
	return 0;
}

int
remove(const in6_nbr_req &q, iff *f)
{
	rt *r = nullptr;
	if (int e = in6_nbr_host(q, &r))
		return e;
	in6_atm_nh *a = in6_atm_nh_of(r->rt_nh);
	const uint32_t oc = old_cookie(a);
	kern_log(LOG_DEBUG, "%s: ocookie=%x\n", "in6_atm_rtrequest", unsigned(oc));
	ifl *l = f->iff_ifl;
	a->mn.base.rnh_link = nullptr;
	rt_delete(q.t, r);
	release(a);
	(void)vc_action(l, 7, oc);
	vc_delete(l, oc);
	return 0;
}

} // namespace

int
in6_atm_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t, const uint8_t *gw, rt **out)
{
	static const in6_nbr_medium medium = {true, add, change, remove};
	return in6_nbr_request(medium, {t, plen, dst, type, ifindex, nhtype, gw}, op, out);
}

int
in6_atm_rtdelete(void *, rt *r)
{
	return in6_nbr_rtdelete(r, [](rnh *nh) {
		in6_atm_nh *a = in6_atm_nh_of(nh);
		if (a->an_lllen != 0)
			vc_delete(a->an_ifl, first_word(a->an_rw));
		release(a);
	});
}

} // namespace kernel
