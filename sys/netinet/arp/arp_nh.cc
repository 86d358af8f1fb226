// ARP next hops and the /32 host routes that make them reachable by
// address: creation (resolved or unresolved), release, the resolve
// operations of subnet routes and the next-hop slots of ARP links.

#include "netinet/in_arp.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/rnh/rnh_resolve.h"
#include "net/rnh/rnh_twin.h"
#include "net/route/route_ifdest.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/in_procs.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t IFA_ARP_DOWN = 0x4;	// host routes of the address start down

int
driver_nh(iff *f, int op, rnh *nh)
{
	if (f == nullptr || f->iff_proc == nullptr)
		return 0;
	const in_link_procs *lp = in_iff_linkprocs(f);
	return lp->driver_nh != nullptr ? lp->driver_nh(op, nh) : 0;
}

uint32_t
link_bound(const iff *f)
{
	return f != nullptr && f->iff_proc != nullptr ? in_iff_linkprocs(f)->linkhdr_bound : 0;
}

bool
is_arp_type(const rnh *nh)
{
	return nh->rnh_type == RNH_UNICAST || nh->rnh_type == RNH_HOLD ||
	    nh->rnh_type == RNH_DISCARD;
}

// The last step of every release: what nobody holds goes now, what is
// still held becomes a discard in place. The family's free slot is not
// taken again, since the caller has already done its work.
void
arp_release(rnh *nh)
{
	if (nh->rnh_refcnt == 0)
		rnh_free(nh);
	else
		rnh_detach(nh);
}

// The twins riding on an entry go before it.
void
release_twins(rnh *nh)
{
	if (!(nh->rnh_flags & ARPF_LABELLED))
		rnh_twins_release(nh, arp_nhunref);
}

arp_node *arp_twin(rnh *parent, arp_node *an, const uint8_t *addr, uint8_t flags,
    const uint8_t *lladdr, const void *linkhdr, uint32_t l2idx);

} // namespace

// The twin's walk callback: it lets go of its entry and goes.
void
arp_nhunref(rnh *twin)
{
	if (rnh_has_valid_tag(twin))
		rnh_twin_let_go(&AN(twin)->arp_parent);
	rnh_detach(twin);
}

namespace {

// The labelled twin of a clone: the label set, it rides on the parent
// when that is an ARP entry, else on the entry made here for the address;
// it is registered under that entry's index, so the entry's resolution
// and release find it.
arp_node *
arp_twin(rnh *parent, arp_node *an, const uint8_t *addr, uint8_t flags, const uint8_t *lladdr,
    const void *linkhdr, uint32_t l2idx)
{
	rnh *nh = &an->base;
	nh->rnh_flags |= ARPF_LABELLED | ARPF_REFTRACK;
	nh->rnh_ifa = nullptr;
	// Released through the family's free slot, which forgets its entry.
	nh->rnh_freefn = nullptr;
	arp_node *made = nullptr;
	rnh *under = parent;
	if (is_arp_type(parent)) {
		bool resolved = parent->rnh_type != RNH_HOLD;
		nh->rnh_type = resolved ? RNH_UNICAST : RNH_HOLD;
		nh->rnh_output = resolved ? rnh_derived->output : ifoutput_discard;
	} else {
		nh->rnh_type = RNH_HOLD;
		nh->rnh_output = ifoutput_discard;
		made = arp_rtclone(parent, parent->rnh_iff, parent->rnh_ifa, addr, flags, lladdr,
		    linkhdr, nullptr, 0, 1, l2idx, 0);
		if (made == nullptr) {
			arp_nh_free(nh);
			return nullptr;
		}
		made->arp_retries = uint16_t(arp_maxtries);
		arp_expire(made, ARPQ_RETRY);
		arprequest(made, made->base.rnh_iff);
		under = &made->base;
	}
	if (rnh_twin_ride(nh, &an->arp_parent, under) != 0) {
		// The entry made for the twin goes whole.
		if (made != nullptr)
			(void)arp_free(made, 1, 1);
		arp_nh_free(nh);
		return nullptr;
	}
	rnh_attach(nh);
	return an;
}

} // namespace

// The resolve parameters of the subnet routes of ARP links: host routes
// of 32 bits; ARP holds the packets itself, on its own entries.
const rtr_params arp_rtr_parms = {32, 5, 0};

rtb *
arp_family_rtb(const iff *f)
{
	return f != nullptr ? rt_table_find(AF_INET, f->iff_rtbindex) : nullptr;
}

rnh *
arp_nh_alloc(size_t size, uint32_t index, int priv)
{
	return rnh_alloc2_with_tag(size, index, priv);
}

void
arp_nh_free(rnh *nh)
{
	rnh_free(nh);
}

arp_node *
arp_rtclone(rnh *parent, iff *f, ifa *a, const uint8_t *addr, uint8_t flags,
    const uint8_t *lladdr, const void *linkhdr, const uint8_t *label, int locallink,
    int addroute, uint32_t l2idx, uint8_t rtype)
{
	(void)linkhdr;
	// The parent may itself be an entry: it is the one thing kept.
	if (arp_cache_size_threshold != 0 && arp_cache_size > uint32_t(arp_cache_size_threshold))
		arp_purge_oldest(parent);
	if (f == nullptr || f->iff_proc == nullptr)
		return nullptr;
	if (label != nullptr) {
		if (rnh *twin = rnh_twin_find(label, parent))
			return AN(twin);
		if (!rnh_twin_parent_usable(label, parent))
			return nullptr;
	}
	uint32_t bound = link_bound(f);
	if (bound > ARP_REWRITE_MAX)
		return nullptr;
	rnh *nh = arp_nh_alloc(ARP_NODE_BASE + bound, 0,
	    parent != nullptr && rnh_is_private(parent) ? 1 : 0);
	if (nh == nullptr)
		return nullptr;
	arp_node *an = AN(nh);
	const in_link_procs *lp = in_iff_linkprocs(f);
	nh->rnh_iff = f;
	bool host_addrs = false;
	for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
		host_addrs = host_addrs || x->ifa_plen == 32;
	if ((f->iff_flags & IFFF_UNNUMBERED) || host_addrs)
		nh->rnh_freefn = arp_free_unnum_nh;
	an->arp_sin[0] = 16;
	an->arp_sin[1] = AF_INET;
	memcpy(an->arp_sin + 4, addr, 4);
	nh->rnh_addr = an->arp_sin;
	nh->rnh_flags = uint8_t(flags | ARPF_ARP);
	an->arp_queue = ARP_NOQUEUE;
	if (label != nullptr) {
		rnh_set_tag(nh, label);
		return arp_twin(parent, an, addr, flags, lladdr, linkhdr, l2idx);
	}
	nh->rnh_ifa = a;
	ifl *l = f->iff_ifl;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (lladdr != nullptr) {
		if (lp->setrewrite != nullptr)
			(void)lp->setrewrite(f, nh, lladdr, d);
		if (locallink) {
			nh->rnh_type = RNH_DISCARD;
			nh->rnh_output = ifoutput_discard;
			if (arp_add_mac(d, lladdr, l) != 0) {
				arp_nh_free(nh);
				return nullptr;
			}
		} else {
			nh->rnh_type = RNH_UNICAST;
			nh->rnh_output = lp->output;
		}
	} else {
		nh->rnh_type = RNH_HOLD;
		nh->rnh_output = arp_wait_output;
	}
	if (addroute) {
		rtb *t = arp_family_rtb(f);
		if (t == nullptr)
			panic("arp_rtclone: rtb is NULL\n");
		auto undo_mac = [&] {
			if (locallink && lladdr != nullptr)
				(void)arp_delete_mac(d, lladdr, l);
		};
		if (driver_nh(f, 1, nh) != 0) {
			undo_mac();
			arp_nh_free(nh);
			return nullptr;
		}
		uint8_t type = rtype != 0 ? rtype :
		    (a != nullptr && (a->ifa_flags & IFA_ARP_DOWN)) ? uint8_t(RT_IFROUTE_DOWN) :
		    uint8_t(RT_IFROUTE);
		rt *r = rt_add(t, 32, addr, 0, type, l != nullptr ? l->ifl_index : 0, 0, nh, nullptr);
		if (r == nullptr) {
			(void)driver_nh(f, 3, nh);
			undo_mac();
			// The failed add may have taken and dropped a reference.
			nh->rnh_refcnt = 0;
			arp_nh_free(nh);
			return nullptr;
		}
		nh->rnh_link = r;
		if (locallink)
			r->rt_kflags |= 0x40 | 0x10;
	}
	rnh_attach(nh);
	// On an IRB unit: tracked where the neighbour was heard.
	irb_nh_set_l2(nh, l2idx);
	if (nh->rnh_type == RNH_UNICAST)
		irb_nh_set_mac(nh, lladdr, (flags & ARPF_PERMANENT) != 0);
	return an;
}

int
arp_free(arp_node *an, int delroute, int notify)
{
	rnh *nh = &an->base;
	iff *f = nh->rnh_iff;
	int deleted = 0;
	if (nh->rnh_type == RNH_DISCARD && an->arp_rewrite_len >= 6 && f != nullptr &&
	    f->iff_ifl != nullptr)
		(void)arp_delete_mac(f->iff_ifl->ifl_ifd, an->arp_rewrite, f->iff_ifl);
	if (notify)
		(void)driver_nh(f, 3, nh);
	rt *owner = static_cast<rt *>(nh->rnh_link);
	if (delroute && owner != nullptr && owner->rt_type != RT_DAEMON) {
		rtb *t = arp_family_rtb(f);
		if (t == nullptr)
			panic("%s(): rtb is NULL\n", "arp_free");
		rt_delete(t, owner);
		deleted = 1;
	}
	if (is_arp_type(nh)) {
		arp_flush(an, 1);
		arp_queue_remove(an);
	}
	irb_nh_unbind(nh);
	release_twins(nh);
	arp_release(nh);
	return deleted;
}

void
arp_free_unnum_nh(rnh *nh)
{
	arp_node *an = AN(nh);
	if (an->arp_queue == ARP_NOQUEUE) {
		arp_flush(an, 1);
		rnh_free(nh);
	} else {
		(void)arp_free(an, 0, 1);
	}
}

// The family's free slot, reached when the last reference goes.
void
arp_nhfree(rnh *nh)
{
	arp_node *an = AN(nh);
	arp_flush(an, 1);
	if (nh->rnh_flags & ARPF_LABELLED) {
		if (an->arp_parent != nullptr) {
			rnh_twin_leave(nh, &an->arp_parent);
		}
		(void)driver_nh(nh->rnh_iff, 3, nh);
		arp_release(nh);
		return;
	}
	arp_queue_remove(an);
	(void)driver_nh(nh->rnh_iff, 3, nh);
	irb_nh_unbind(nh);
	release_twins(nh);
	arp_release(nh);
}

rnh *
arp_nhalloc(int type, iff *f, const uint8_t *addr, int priv)
{
	if (type == RNH_UNICAST)
		panic("arp_nhalloc");
	if (type != RNH_RECEIVE && type != RNH_BCAST)
		return nullptr;
	uint32_t bound = link_bound(f);
	size_t size = (type == RNH_UNICAST || type == RNH_HOLD || type == RNH_DISCARD) ?
	    ARP_NODE_BASE + bound : ARP_NH_SMALL;
	rnh *nh = arp_nh_alloc(size, 0, priv);
	if (nh == nullptr)
		return nullptr;
	arp_node *an = AN(nh);
	nh->rnh_output = type == RNH_RECEIVE ? in_recv_output : in_bmcast_output;
	nh->rnh_type = uint8_t(type);
	nh->rnh_iff = f;
	an->arp_sin[0] = 16;
	an->arp_sin[1] = AF_INET;
	memcpy(an->arp_sin + 4, addr, 4);
	nh->rnh_addr = an->arp_sin;
	if (driver_nh(f, 1, nh) != 0) {
		arp_nh_free(nh);
		return nullptr;
	}
	rnh_attach(nh);
	return nh;
}

int
arp_resolve(void *, rnh *resolve, uint32_t, uint16_t plen, const uint8_t *addr, rt **out)
{
	if (in_is_state_replica() && !rnh_is_private(resolve))
		return EOPNOTSUPP;
	// The resolve next hop of a subnet only ever asks for one address.
	if (plen != 32)
		return EINVAL;
	arp_stats.ars_resolves++;
	if (!arp_cache_room(resolve, nullptr))
		return ENOMEM;
	arp_node *an = arp_rtclone(resolve, resolve->rnh_iff, resolve->rnh_ifa, addr, 0,
	    nullptr, nullptr, nullptr, 0, 1, 0, 0);
	if (an == nullptr)
		return ENOMEM;
	an->arp_retries = uint16_t(arp_maxtries);
	arp_expire(an, ARPQ_RETRY);
	if (arp_mark(an)) {
		(void)arp_drop(an, 1, 1);
		return ENOMEM;
	}
	arprequest(an, an->base.rnh_iff);
	if (out != nullptr)
		*out = static_cast<rt *>(an->base.rnh_link);
	return 0;
}

int
arp_nhresolve(rtb *, rnh *found, uint16_t plen, const uint8_t *addr, rnh **out,
    const void *label)
{
	if (plen != 32)
		return EINVAL;
	if (!arp_cache_room(found, nullptr))
		return ENOMEM;
	arp_node *an = arp_rtclone(found, found->rnh_iff, found->rnh_ifa, addr, 0, nullptr,
	    nullptr, static_cast<const uint8_t *>(label), 0, 1, 0, 0);
	if (an == nullptr)
		return ENOMEM;
	if (label == nullptr) {
		an->arp_retries = uint16_t(arp_maxtries);
		arp_expire(an, ARPQ_RETRY);
		arprequest(an, an->base.rnh_iff);
	}
	*out = &an->base;
	return 0;
}

int
arp_nhrequest(iff *f, int, int, uint32_t, const uint8_t *, const void *, rnh **)
{
	if (f != nullptr && f->iff_af != AF_INET)
		panic("arp_nhrequest");
	return EOPNOTSUPP;
}

int
arp_rtdelete(void *, rt *r)
{
	if (r->rt_nh != nullptr)
		(void)arp_free(AN(r->rt_nh), 1, 1);
	return 0;
}

int
arp_rtchange(ifa *a, rt *r)
{
	rnh *nh = r->rt_nh;
	if (nh == nullptr || nh->rnh_type == RNH_LOCAL || (nh->rnh_flags & 0x02) ||
	    nh->rnh_ifa == a)
		return 0;
	nh->rnh_ifa = a;
	(void)driver_nh(nh->rnh_iff, 2, nh);
	rnh_change(nh);
	return 0;
}

int
arp_getrewrite(rnh *nh, int kind, void *out)
{
	arp_node *an = AN(nh);
	if ((nh->rnh_flags & ARPF_LABELLED) && an->arp_parent != nullptr)
		an = AN(an->arp_parent);
	auto **o = static_cast<const uint8_t **>(out);
	switch (kind) {
	case 0:
	case 2: {
		bool usable = (an->base.rnh_type == RNH_UNICAST || an->base.rnh_type == RNH_DISCARD) &&
		    an->arp_rewrite_len != 0;
		if (!usable) {
			if (o != nullptr)
				*o = nullptr;
			return 0;
		}
		if (o != nullptr)
			*o = an->arp_rewrite;
		if (kind == 0)
			return an->arp_rewrite_len;
		iff *f = an->base.rnh_iff;
		ifd *d = f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr;
		if (d != nullptr && (d->ifd_type == 9 || d->ifd_encaps == 44))
			return an->arp_rewrite_len;
		return 6;
	}
	case 3:
		kern_log(LOG_ERR, "%s IFFP_GETREPLICATION not implemented!\n", "arp_getrewrite");
		if (o != nullptr)
			*o = nullptr;
		return 0;
	default:
		return 0;
	}
}

} // namespace kernel
