// Static VC maps of multipoint ATM units: a /32 host route to a far end
// whose gateway is a link-level address naming the VC (VPI << 16 | VCI in
// its first four address bytes, the VC's shaping parameters after them).
// Every check comes before the first change; a failure later undoes what
// was made.

#include "netinet/media/in_atm.h"

#include "net/if_vc.h"
#include "net/route/route_families.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_caps.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/media/in_atm_list.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t RTT_HOST = 9, RTT_HOSTDOWN = 12;
constexpr uint8_t AF_LINK_SDL = 18;
constexpr size_t SDL_HEAD = 12;
constexpr uint8_t SELECTOR_LEN = 8;

// A request's link-level address, checked.
struct vcmap {
	const uint8_t *sdl;
	uint8_t len, nlen, alen, slen;
	uint32_t vc;
	uint8_t params[IN_ATM_PARAMS_MAX];
	uint8_t nparams;
};



int
check_lladdr(const uint8_t *gw, bool replica, vcmap *out)
{
	if (gw == nullptr || gw[1] != AF_LINK_SDL || gw[0] < 14)
		return EDESTADDRREQ;
	vcmap v = {};
	v.sdl = gw;
	v.len = gw[0];
	v.nlen = gw[9];
	v.alen = gw[10];
	v.slen = gw[11];
	if (SDL_HEAD + v.nlen + v.alen + v.slen > v.len)
		return EINVAL;
	if (v.alen < 4 || v.alen > 152)
		return EINVAL;
	if (replica && v.slen != SELECTOR_LEN)
		return EINVAL;
	// The copy is kept whole in the next hop, with room made for the
	// selector outside the replicated state.
	const size_t copy = size_t(v.len) + (replica ? 0 : SELECTOR_LEN);
	if (copy > IN_ATM_LLADDR_MAX) {
		kern_log(LOG_ERR, "%s sdl_len (%u) too big, maximum %zu", "in_atm_rtrequest",
		    unsigned(copy), IN_ATM_LLADDR_MAX);
		return EINVAL;
	}
	const uint8_t *addr = gw + SDL_HEAD + v.nlen;
	v.vc = be32_get(addr);
	v.nparams = uint8_t(v.alen - 4);
	static_assert(152 - 4 <= IN_ATM_PARAMS_MAX);
	__builtin_memcpy(v.params, addr + 4, v.nparams);
	*out = v;
	return 0;
}

// Keeps the request's address in the next hop, the selector's room after
// name and address.
void
copy_lladdr(in_atm_nh *an, const vcmap &v, bool replica)
{
	__builtin_memset(an->an_lladdr, 0, sizeof an->an_lladdr);
	__builtin_memcpy(an->an_lladdr, v.sdl, v.len);
	if (!replica) {
		an->an_lladdr[11] = SELECTOR_LEN;
		an->an_lladdr[0] = uint8_t(v.len + SELECTOR_LEN);
		// The selector follows the address at once.
		__builtin_memset(an->an_lladdr + SDL_HEAD + v.nlen + v.alen, 0, SELECTOR_LEN);
	}
}

const uint8_t *
params_of(const vcmap &v)
{
	return v.nparams != 0 ? v.params : nullptr;
}

// The address of f whose subnet holds dst: 2 outside every subnet, 17
// for a /32 subnet or one of the family's own addresses.
int
subnet_of(iff *f, const uint8_t *dst, ifa **out)
{
	*out = nullptr;
	const uint32_t d = be32_get(dst);
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_local_nh != nullptr && be32_get(a->ifa_addr) == d)
			return EEXIST;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		if (a->ifa_remote_nh == nullptr)
			continue;
		if ((d & in_mask(a->ifa_plen)) != be32_get(a->ifa_dest))
			continue;
		if (a->ifa_plen == 32)
			return EEXIST;
		*out = a->ifa_leader != nullptr ? a->ifa_leader : a;
		return 0;
	}
	return ENOENT;
}

bool
is_vcmap_nh(const iff *f, const rnh *nh)
{
	return nh != nullptr && nh->rnh_iff == f &&
	    (nh->rnh_output == in_atm_output || nh->rnh_output == ifoutput_discard) &&
	    (nh->rnh_type == RNH_UNICAST || nh->rnh_type == RNH_DISCARD);
}

int
vpci_add(ifl *l, ifvc **vc, uint32_t word, uint32_t *cookie, const uint8_t *params)
{
	*vc = nullptr;
	if (in_atm_module == nullptr || in_atm_module->vpci_add == nullptr)
		return 0;
	return in_atm_module->vpci_add(l, vc, word, cookie, params);
}

void
vpci_delete(ifl *l, uint32_t key)
{
	if (in_atm_module != nullptr && in_atm_module->vpci_delete != nullptr)
		(void)in_atm_module->vpci_delete(l, key);
}

int
vc_hook(ifl *l, int op, uint32_t key)
{
	if (in_atm_module == nullptr || in_atm_module->vc_hook == nullptr)
		return 0;
	return in_atm_module->vc_hook(l, op, key);
}

void
release(in_atm_nh *an)
{
	in_atm_list_remove(an);
	rnh_detach(&an->base);
}

// Registers the VC of the map; the next hop's header and key take the
// ATM layer's answer.
int
attach_vc(ifl *l, in_atm_rw *rw, uint32_t *key, const vcmap &v, const uint8_t *dst, rnh *nh)
{
	uint32_t cookie = be32_get(rw->rw_hdr);
	// A backup seeds the VC from the master's cookie half the selector
	// carries (big-endian, as the IPv6 family reads it too).
	if (in_is_state_replica() && v.slen == SELECTOR_LEN) {
		const uint8_t *sel = v.sdl + SDL_HEAD + v.nlen + v.alen;
		cookie = be16_get(sel);
	}
	ifvc *vc = nullptr;
	if (int e = vpci_add(l, &vc, v.vc, &cookie, params_of(v)))
		return e;
	be32_put(rw->rw_hdr, cookie);
	*key = cookie;
	if (vc != nullptr) {
		vc->ifvc_ipdest = be32_get(dst);
		ifvc_attached(vc);
		if (in_atm_module->set_ifvc_state != nullptr)
			in_atm_module->set_ifvc_state(l->ifl_ifd, ifvc_vpi(v.vc), vc);
		if (in_atm_module->ifvc_set_nh != nullptr)
			in_atm_module->ifvc_set_nh(vc, nh);
	}
	return 0;
}

int
add(rtb *t, iff *f, const in_atm_unit &u, const uint8_t *dst, const vcmap &v, rt **out)
{
	ifl *l = f->iff_ifl;
	ifa *owner = nullptr;
	if (int e = subnet_of(f, dst, &owner))
		return e;
	if (ip_rtfind(dst, RTT_HOST, l->ifl_index, 0, 0, t) != nullptr ||
	    ip_rtfind(dst, RTT_HOSTDOWN, l->ifl_index, 0, 0, t) != nullptr)
		return EEXIST;
	const int rwlen = in_atm_rewrite_len(&u, l->ifl_encaps);
	const int hlen = in_atm_hdr_len(&u, l->ifl_encaps);
	if (int64_t(u.devmtu) < int64_t(f->iff_mtu) + rwlen - hlen) {
		kern_log(LOG_DEBUG, "%s: E2BIG (%s) MTU: ifd=%d iff=(%d + %d - %d)\n",
		    "in_atm_rtrequest", l->ifl_ifd->ifd_name, int(u.devmtu), int(f->iff_mtu), rwlen,
		    hlen);
		return E2BIG;
	}
	const bool replica = in_is_state_replica();
	// A corra VC carries nothing until the engine confirms it.
	in_atm_nh *an = in_atm_nhalloc(u.corra ? RNH_DISCARD : RNH_UNICAST, f, dst, 0);
	if (an == nullptr)
		return ENOMEM;
	rnh *nh = &an->base;
	copy_lladdr(an, v, replica);
	nh->rnh_flags |= RNHF_FORWARD;
	nh->rnh_ifa = owner;
	in_atm_rewrite_build(&u, l->ifl_encaps, &an->an_rw);
	if (int e = attach_vc(l, &an->an_rw, &an->an_vckey, v, dst, nh)) {
		release(an);
		return e;
	}
	if (int e = vc_hook(l, 6, an->an_vckey)) {
		vpci_delete(l, an->an_vckey);
		release(an);
		return e;
	}
	const uint8_t type = (owner->ifa_flags & IFAF_IFDEST) ? RTT_HOSTDOWN : RTT_HOST;
	rt *r = rt_add(t, 32, dst, 0, type, l->ifl_index, 0, nh, nullptr);
	if (r == nullptr) {
		(void)vc_hook(l, 7, an->an_vckey);
		vpci_delete(l, an->an_vckey);
		release(an);
		return ENOMEM;
	}
	nh->rnh_link = r;
	if (out != nullptr)
		*out = r;
	return 0;
}

rt *
host_route(rtb *t, iff *f, const uint8_t *dst)
{
	const uint32_t idx = f->iff_ifl->ifl_index;
	rt *r = ip_rtfind(dst, RTT_HOST, idx, 0, 0, t);
	return r != nullptr ? r : ip_rtfind(dst, RTT_HOSTDOWN, idx, 0, 0, t);
}

// The host route of a map to dst and its next hop: 2 without the route,
// 22 when its next hop is no map of the family.
int
map_of(rtb *t, iff *f, const uint8_t *dst, rt **r, in_atm_nh **an)
{
	*r = host_route(t, f, dst);
	if (*r == nullptr)
		return ENOENT;
	if (!is_vcmap_nh(f, (*r)->rt_nh))
		return EINVAL;
	*an = reinterpret_cast<in_atm_nh *>((*r)->rt_nh);
	return 0;
}

int
change(rtb *t, iff *f, const in_atm_unit &u, const uint8_t *dst, const vcmap &v, rt **out)
{
	ifl *l = f->iff_ifl;
	rt *r;
	in_atm_nh *an;
	if (int e = map_of(t, f, dst, &r, &an))
		return e;
	rnh *nh = &an->base;
	const uint8_t *old = an->an_lladdr + SDL_HEAD + an->an_lladdr[9];
	const bool replica = in_is_state_replica();
	if (be32_get(old) != v.vc) {
		// Another VC: the old one goes once the new one stands.
		in_atm_rw rw;
		uint32_t key = 0;
		in_atm_rewrite_build(&u, l->ifl_encaps, &rw);
		if (int e = attach_vc(l, &rw, &key, v, dst, nh))
			return e;
		vpci_delete(l, an->an_vckey);
		an->an_rw = rw;
		an->an_vckey = key;
		copy_lladdr(an, v, replica);
		rnh_change(nh);
	} else {
		if (in_atm_module != nullptr && in_atm_module->vpci_info_change != nullptr)
			if (int e = in_atm_module->vpci_info_change(l, an->an_vckey, v.vc, params_of(v)))
				return e;
		// The new record whole: its name and parameters need not be as
		// long as the old ones.
		copy_lladdr(an, v, replica);
	}
	if (out != nullptr)
		*out = r;
	return 0;
}

int
remove(rtb *t, iff *f, const uint8_t *dst)
{
	ifl *l = f->iff_ifl;
	rt *r;
	in_atm_nh *an;
	if (int e = map_of(t, f, dst, &r, &an))
		return e;
	const uint32_t key = an->an_vckey;
	rt_delete(t, r);
	release(an);
	(void)vc_hook(l, 7, key);
	vpci_delete(l, key);
	return 0;
}

} // namespace

int
in_atm_rtdelete(void *arg, rt *r)
{
	auto *f = static_cast<iff *>(arg);
	rnh *nh = r->rt_nh;
	if (r->rt_plen != 32 || !is_vcmap_nh(f, nh))
		return 0;
	auto *an = reinterpret_cast<in_atm_nh *>(nh);
	rtb *t = in_iff_rtb(f);
	if (t == nullptr)
		return 0;
	ifl *l = f->iff_ifl;
	const uint32_t key = an->an_vckey;
	const bool mapped = an->an_lladdr[0] != 0;
	rt_delete(t, r);
	release(an);
	if (mapped) {
		(void)vc_hook(l, 7, key);
		vpci_delete(l, key);
	}
	return 0;
}

int
in_atm_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t, const uint8_t *gw, rt **out)
{
	if (out != nullptr)
		*out = nullptr;
	const bool replica = in_is_state_replica();
	if (plen != 32 || dst == nullptr)
		return EINVAL;
	if (nhtype != RNH_UNICAST && !(replica && nhtype == RNH_DISCARD))
		return EINVAL;
	if (type != (replica ? RTT_HOSTDOWN : RTT_HOST))
		return EINVAL;
	iff *f = iff_by_index(ifindex, AF_INET_RT);
	if (f == nullptr || f->iff_ifl == nullptr)
		return ENOENT;
	ifl *l = f->iff_ifl;
	if (!(l->ifl_flags & ATM_IFL_MULTIPOINT))
		return EOPNOTSUPP;
	in_atm_unit u;
	if (!in_atm_unit_of(l, &u))
		return ENOENT;
	if (t == nullptr && (t = in_iff_rtb(f)) == nullptr)
		return ENOENT;
	vcmap v;
	switch (op) {
	case 1:
		if (int e = check_lladdr(gw, replica, &v))
			return e;
		return add(t, f, u, dst, v, out);
	case 2:
		if (int e = check_lladdr(gw, replica, &v))
			return e;
		return change(t, f, u, dst, v, out);
	case 3:
		return remove(t, f, dst);
	}
	return EOPNOTSUPP;
}

} // namespace kernel
