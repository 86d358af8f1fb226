// Static ARP entries: a routing daemon adds, changes and deletes entries
// with /32 host-route requests carrying a link-level gateway. Every check
// comes before the first change, so a refusal leaves the cache as it was;
// the entries live in the same queues as learned ones.

#include "netinet/in_arp.h"

#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/in_procs.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_lookup.h"

#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"

namespace kernel {

namespace {

constexpr uint8_t RTT_STATIC = 1, RTT_HOST = 9, RTT_HOSTDOWN = 12;
constexpr uint16_t RTF_UNNUM_HOST = 0x2;
constexpr uint16_t RTF_LOCALLINK_CHANGED = 0x50;

bool
link_type_ok(uint8_t type)
{
	switch (type) {
	case 6: case 7: case 8: case 9: case 15: case 37:
		return true;
	default:
		return false;
	}
}

bool
entry_type_ok(const rnh *nh, bool hold)
{
	return nh != nullptr && (nh->rnh_type == RNH_UNICAST || nh->rnh_type == RNH_DISCARD ||
	    (hold && nh->rnh_type == RNH_HOLD)) && (nh->rnh_flags & ARPF_ARP);
}

// Checks a link-level gateway; its link address on success.
int
gateway_lladdr(const uint8_t *gw, const uint8_t **lladdr)
{
	auto *sdl = reinterpret_cast<const arp_sockaddr_dl *>(gw);
	if (sdl->sdl_family != 18 && sdl->sdl_family != 13)
		return EADDRNOTAVAIL;
	if (!link_type_ok(sdl->sdl_type))
		return EADDRNOTAVAIL;
	if (sdl->sdl_len < 18 || sdl->sdl_alen != 6 || sdl->sdl_len < sdl->sdl_nlen + 18)
		return EINVAL;
	*lladdr = gw + 12 + sdl->sdl_nlen;
	return 0;
}

void
set_out(rt **out, rt *r)
{
	if (out != nullptr)
		*out = r;
}

// Families with a flag or only /32 addresses borrow their subnet.
bool
is_unnumbered(const iff *f)
{
	if (f->iff_flags & IFFF_UNNUMBERED)
		return true;
	for (const ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_plen == 32)
			return true;
	return false;
}

// The donor of an unnumbered family; a flagless family of /32 addresses
// lends to itself.
iff *
donor_of(iff *f)
{
	if (!(f->iff_flags & IFFF_UNNUMBERED))
		return f;
	auto *in = reinterpret_cast<in_iff *>(f);
	return static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], in->ii_donor));
}

// Tells the link of a change (2) or a new next hop (1).
int
link_nh(iff *f, int op, rnh *nh)
{
	if (f == nullptr || f->iff_proc == nullptr)
		return 0;
	const in_link_procs *lp = in_iff_linkprocs(f);
	return lp->driver_nh != nullptr ? lp->driver_nh(op, nh) : 0;
}

// A permanent entry sits in queue 0 under its last expiry; nothing times it.
void
queue_perm(arp_node *an)
{
	arp_queue_insert_at(an, ARPQ_PERM, an->arp_expiry);
}

void
announce_changed(rt *r, arp_node *an)
{
	(void)link_nh(an->base.rnh_iff, 2, &an->base);
	rt_ifstate_change_for_type(r, RT_IFS_CLIENT_RE);
	rnh_change(&an->base);
}

// The parent of a new entry: the unit's resolve route (numbered), or the
// donor's subnet or its current primary host address (unnumbered).
int
new_parent(rtb *t, iff *f, iff *donor, const uint8_t *dst, uint32_t iflidx, rt **match,
    rnh **parent, iff **fam, ifa **addr, uint8_t *flags)
{
	if (donor == nullptr || donor == f) {
		rt *m = ip_rtmatch(3, dst, iflidx, t);
		if (m == nullptr || m->rt_nh == nullptr || m->rt_nh->rnh_type != RNH_RESOLVE) {
			if (donor == nullptr)
				return EADDRNOTAVAIL;
		} else {
			*match = m;
			*parent = m->rt_nh;
			*fam = donor == nullptr ? m->rt_nh->rnh_iff : f;
			*addr = m->rt_nh->rnh_ifa;
			return 0;
		}
	}
	uint32_t didx = donor->iff_ifl != nullptr ? donor->iff_ifl->ifl_index : 0;
	if (rt *m = ip_rtmatch(3, dst, didx, t); m != nullptr && m->rt_nh != nullptr) {
		*match = m;
		*parent = m->rt_nh;
		*addr = m->rt_nh->rnh_ifa;
	} else {
		ifa *p = nullptr;
		for (ifa *a = donor->iff_addrs; a != nullptr && p == nullptr; a = a->ifa_next)
			if (a->ifa_plen == 32 && (a->ifa_flags & IFAF_CURRENT_PRIMARY) &&
			    a->ifa_addr[0] != 127)
				p = a;
		if (p == nullptr)
			return EADDRNOTAVAIL;
		rt *h = ip_rtfind(p->ifa_addr, 0xc9, didx, 0, 0, t);
		if (h == nullptr || h->rt_nh == nullptr)
			return EADDRNOTAVAIL;
		*match = h;
		*parent = h->rt_nh;
		*addr = p;
	}
	*fam = f;
	*flags |= ARPF_REFTRACK;
	return 0;
}

int
static_new(rtb *t, iff *f, bool unnum, const uint8_t *dst, uint8_t rttype, uint32_t iflidx,
    uint8_t nhtype, uint8_t flags, const uint8_t *lladdr, uint32_t l2idx, rt **out)
{
	if (nhtype == 0)
		if (rt *s = ip_rtfind(dst, RTT_STATIC, 0, 0, 0, t); s != nullptr)
			return EADDRNOTAVAIL;
	rt *match = nullptr;
	rnh *parent = nullptr;
	iff *fam = nullptr;
	ifa *addr = nullptr;
	if (int e = new_parent(t, f, unnum ? donor_of(f) : nullptr, dst, iflidx, &match, &parent,
	    &fam, &addr, &flags); e != 0)
		return e;
	if (lladdr == nullptr && !unnum && !in_is_state_replica())
		return EDESTADDRREQ;
	arp_node *an = arp_rtclone(parent, fam, addr, dst, flags, lladdr, nullptr, nullptr,
	    nhtype == 0 ? 1 : 0, 1, l2idx, rttype);
	if (an == nullptr)
		return ENOMEM;
	rt *er = static_cast<rt *>(an->base.rnh_link);
	if (unnum && er != nullptr)
		rt_change_flags(er, uint16_t(er->rt_flags | RTF_UNNUM_HOST));
	if (lladdr == nullptr) {
		if (unnum) {
			an->arp_retries = uint16_t(arp_maxtries);
			arprequest(an, f);
		}
		arp_expire(an, ARPQ_RETRY);
	} else {
		if (flags & ARPF_PERMANENT)
			queue_perm(an);
		else
			arp_expire(an, ARPQ_TIMEOUT);
		if (nhtype == 0)
			arprequest(an, f);
	}
	// The line-card chassis master answers its engines' resolve questions
	// about the entry through the subnet they came by.
	if (in_is_lcc_master_mc() && er != nullptr && (er->rt_flags & RTF_PFE) &&
	    (match->rt_flags & RTF_PFE))
		(void)in_rnh_resolve_ifstate_attach(er, &an->base, match->rt_nh->rnh_index);
	set_out(out, er);
	return 0;
}

// A published entry of a link address this router receives, in place of
// the entry the route holds now.
int
static_locallink(rtb *t, rt *r, uint8_t rttype, uint8_t flags, const uint8_t *lladdr,
    uint32_t l2idx, rt **out)
{
	arp_node *old = AN(r->rt_nh);
	// Every ARP next hop is a tag next hop; any other mark refuses.
	if ((old->base.rnh_kflags & ~RNHKF_IS_TAG) != 0)
		return EADDRNOTAVAIL;
	iff *f = old->base.rnh_iff;
	arp_node *an = arp_rtclone(&old->base, f, old->base.rnh_ifa, arp_addr(old), flags, lladdr,
	    nullptr, nullptr, 1, 0, l2idx, rttype);
	if (an == nullptr)
		return ENOMEM;
	rt *nr = rt_change(t, r, &an->base);
	if (nr == nullptr) {
		(void)arp_free(an, 0, 0);
		return EINVAL;
	}
	rt_change_flags(nr, uint16_t(nr->rt_flags | RTF_LOCALLINK_CHANGED));
	(void)arp_free(old, 0, 1);
	in_rt_ifstate_detach(t, r);
	rt_free(r);
	// A link refusal is reported, but the route keeps the new entry: it
	// is whole and the old one is gone.
	int err = link_nh(f, 1, &an->base);
	rnh_change(&an->base);
	queue_perm(an);
	arprequest(an, f);
	set_out(out, nr);
	return err;
}

// An existing unicast entry: the publish bit alone, or a full update.
int
static_update(rtb *t, iff *f, bool unnum, int op, rt *r, const uint8_t *dst, uint8_t rttype,
    uint32_t iflidx, uint8_t flags, const uint8_t *lladdr, uint32_t l2idx, rt **out)
{
	arp_node *an = AN(r->rt_nh);
	rnh *nh = &an->base;
	uint8_t diff = uint8_t((flags ^ nh->rnh_flags) & (ARPF_PUBLISH | ARPF_PERMANENT));
	bool publish_only = lladdr == nullptr && (diff == 0 || diff == ARPF_PUBLISH);
	if (publish_only && rttype == RTT_STATIC && diff == 0)
		return EEXIST;
	if (unnum && op == 1 && nh->rnh_type == RNH_UNICAST) {
		if (r->rt_type == rttype && rttype == RTT_STATIC)
			return EEXIST;
		if (r->rt_type != rttype &&
		    rt_add(t, 32, dst, 0, rttype, iflidx, 0, nh, nullptr) == nullptr)
			return ENOMEM;
	}
	rt *er = static_cast<rt *>(nh->rnh_link);
	if (er == nullptr)
		er = r;
	if (publish_only) {
		nh->rnh_flags ^= diff;
		set_out(out, er);
		return 0;
	}
	iff *ef = nh->rnh_iff != nullptr ? nh->rnh_iff : f;
	const in_link_procs *lp = in_iff_linkprocs(ef);
	arp_queue_remove(an);
	// On an IRB unit the entry is tracked afresh under what the request
	// names: its layer-2 unit and, unless configured, its MAC.
	irb_nh_set_mac(nh, nullptr, true);
	int changed = 0;
	bool retyped = false;
	if (lladdr != nullptr) {
		irb_nh_set_l2(nh, l2idx);
		ifd *d = ef->iff_ifl != nullptr ? ef->iff_ifl->ifl_ifd : nullptr;
		if (lp->setrewrite != nullptr)
			changed = lp->setrewrite(ef, nh, lladdr, d);
		irb_nh_set_mac(nh, lladdr, (flags & ARPF_PERMANENT) != 0);
		if (in_is_state_replica()) {
			// A replayed request carries the master's type for the entry.
			if (nh->rnh_type != RNH_UNICAST) {
				nh->rnh_type = RNH_UNICAST;
				nh->rnh_output = lp->output;
				changed = 2;
				retyped = true;
			}
		} else if (nh->rnh_type == RNH_HOLD) {
			nh->rnh_type = RNH_UNICAST;
			nh->rnh_output = lp->output;
			changed = 1;
		}
		arp_flush(an, 0);
	}
	nh->rnh_flags ^= diff;
	if (flags & ARPF_PERMANENT) {
		queue_perm(an);
	} else if ((diff & ARPF_PERMANENT) && lladdr == nullptr) {
		arp_expire(an, ARPQ_REARP);
		arprequest(an, ef);
	} else {
		arp_expire(an, ARPQ_TIMEOUT);
	}
	if (changed) {
		announce_changed(er, an);
		// Labelled next hops riding on the entry follow its new type.
		if (retyped)
			rnh_derived_resolve(nh->rnh_index);
	}
	set_out(out, er);
	return 0;
}

int
static_delete(rtb *t, iff *f, bool unnum, rt *r)
{
	if (r == nullptr || !entry_type_ok(r->rt_nh, true))
		return EADDRNOTAVAIL;
	arp_node *an = AN(r->rt_nh);
	rnh *nh = &an->base;
	rt *owner = static_cast<rt *>(nh->rnh_link);
	bool last_adder = in_is_state_replica() && !rnh_is_private(nh) &&
	    (nh->rnh_kflags & 0x200) && nh->rnh_refcnt <= uint32_t(count_nh_adders(nh)) + 1;
	if (nh->rnh_refcnt <= 1 || last_adder || t->rtb_index == 1) {
		if (owner != nullptr && owner->rt_type != RTT_STATIC)
			(void)arp_free(an, 1, 1);
		else
			rt_delete(t, r);
		return 0;
	}
	// Still used by other routes: it goes back to being learned.
	if (unnum && r->rt_type == RTT_STATIC && owner == r)
		return EBUSY;
	uint8_t had = uint8_t(nh->rnh_flags & (ARPF_PUBLISH | ARPF_PERMANENT));
	arp_queue_remove(an);
	irb_nh_unbind(nh);
	arp_expire(an, (had & ARPF_PERMANENT) ? ARPQ_REARP : ARPQ_RETRY);
	nh->rnh_flags &= uint8_t(~(ARPF_PUBLISH | ARPF_PERMANENT));
	arprequest(an, nh->rnh_iff != nullptr ? nh->rnh_iff : f);
	if (had)
		announce_changed(r, an);
	return 0;
}

} // namespace

int
arp_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t rttype,
    uint32_t iflidx, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out)
{
	if (t == nullptr || dst == nullptr || plen != 32 ||
	    (rttype != RTT_HOST && rttype != RTT_STATIC && rttype != RTT_HOSTDOWN))
		return EADDRNOTAVAIL;
	if (nhtype != RNH_UNICAST && nhtype != 0)
		return EADDRNOTAVAIL;
	auto *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], iflidx));
	if (f == nullptr)
		return EINVAL;
	bool unnum = is_unnumbered(f);
	if (unnum) {
		if (op != 1 && op != 2 && op != 3)
			return EOPNOTSUPP;
		if (op != 3 && rttype != RTT_STATIC)
			return EOPNOTSUPP;
		if (donor_of(f) == nullptr)
			return ENOENT;
	}
	constexpr uint8_t PP = ARPF_PUBLISH | ARPF_PERMANENT;
	if (nhtype == 0 && (flags & PP) != PP && !(op == 3 && in_is_state_replica()))
		return EINVAL;
	rt *r = nullptr;
	if (unnum && rttype == RTT_STATIC)
		r = ip_rtfind(dst, RTT_STATIC, iflidx, 0, 0, t);
	if (r == nullptr)
		r = ip_rtfind(dst, 0xc9, iflidx, 0, 0, t);

	if (op == 3)
		return static_delete(t, f, unnum, r);
	if (op != 1 && op != 2)
		return EOPNOTSUPP;
	const uint8_t *lladdr = nullptr;
	uint32_t l2idx = 0;
	if (gw != nullptr) {
		if (int e = gateway_lladdr(gw, &lladdr); e != 0)
			return e;
		// On an IRB unit the gateway names the neighbour's layer-2 unit.
		l2idx = irb_nh_l2idx_of(f, gw);
	} else if ((flags & ARPF_PERMANENT) &&
	    (r == nullptr || r->rt_nh == nullptr ||
		(r->rt_nh->rnh_type != RNH_UNICAST && r->rt_nh->rnh_type != RNH_DISCARD))) {
		return EDESTADDRREQ;
	}
	flags &= PP;
	if (flags == ARPF_PUBLISH)
		return EINVAL;
	if (r == nullptr)
		return static_new(t, f, unnum, dst, rttype, iflidx, nhtype, flags, lladdr, l2idx, out);
	if (!entry_type_ok(r->rt_nh, true))
		return EADDRNOTAVAIL;
	if (nhtype == 0) {
		// The router's own link address is needed to publish it.
		if (lladdr == nullptr)
			return EDESTADDRREQ;
		return static_locallink(t, r, rttype, flags, lladdr, l2idx, out);
	}
	return static_update(t, f, unnum, op, r, dst, rttype, iflidx, flags, lladdr, l2idx, out);
}

} // namespace kernel
