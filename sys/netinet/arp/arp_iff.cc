// ARP under the interfaces: family attach and detach with the all-hosts
// link filter, group filters, the family going down and up, a device's
// new link address, layer-2 units going down, and the entries of
// unnumbered families whose donor addresses change.

#include "netinet/arp/arp_irb.h"
#include "netinet/in_arp.h"

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_ifdest.h"
#include "net/ether/ethernet.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/in_pending.h"
#include "netinet/in_procs.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const uint8_t arp_all_hosts[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};

namespace {

constexpr uint16_t IFAF_CURRENT_PRIMARY = 0x80;
// Filter prefix lengths in bits: a whole link address, and the part of
// one the IPv4 multicast map fixes (01:00:5e and a zero bit).
constexpr int MAC_PLEN = 48;
constexpr int MCAST_MAP_PLEN = 25;

bool
keeps_no_filter(const ifd *d)
{
	return d == nullptr || d->ifd_type == 9 || d->ifd_type == 24;
}

ifd *
family_ifd(iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr;
}

bool
link_down(iff *f)
{
	ifl *l = f->iff_ifl;
	ifd *d = family_ifd(f);
	return (l != nullptr && (l->ifl_flags & IFF_DOWN_BITS)) ||
	    (d != nullptr && (d->ifd_ifflags & IFF_DOWN_BITS));
}

// The subnet routes (route type 7, or 10 while down) of the family's
// addresses on its unit.
template <typename Fn>
void
for_each_subnet(iff *f, rtb *t, Fn fn)
{
	if (t == nullptr || t->rtb_ops == nullptr || t->rtb_ops->rn_find == nullptr ||
	    f->iff_ifl == nullptr)
		return;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		if (a->ifa_plen == 0 || a->ifa_plen >= 32)
			continue;
		uint8_t net[4];
		for (int i = 0; i < 4; i++) {
			int bits = a->ifa_plen - 8 * i;
			uint8_t mask = bits >= 8 ? 0xff : bits <= 0 ? 0 : uint8_t(0xff << (8 - bits));
			net[i] = a->ifa_addr[i] & mask;
		}
		for (rt *r = t->rtb_ops->rn_find(t, a->ifa_plen, net, 0, 0, 0, 0); r != nullptr;
		     r = r->rt_next)
			if ((r->rt_type == 7 || r->rt_type == 10) &&
			    r->rt_ifindex == f->iff_ifl->ifl_index) {
				fn(a, r);
				break;
			}
	}
}

struct walk_arg {
	iff *f;
	int state;
};

int
change_state_cb(void *arg, rt *r)
{
	return arp_change_state(static_cast<walk_arg *>(arg)->state, r);
}

int
newaddr_cb(void *arg, rt *r)
{
	return arp_newaddr(static_cast<walk_arg *>(arg)->f, r);
}

} // namespace

int
arp_add_mac(ifd *d, const uint8_t *mac, ifl *l)
{
	if (keeps_no_filter(d))
		return 0;
	int error = ether_da_prefix_filter(d, MAC_PLEN, mac, l, true);
	if (error != 0) {
		char hw[18];
		arp_mac_text(mac, hw);
		kern_log(LOG_ERR, "%s: %s ifd_mfilter failed for mac %s error (%d)\n",
		    "arp_add_mac", d->ifd_name, hw, error);
	}
	return error;
}

int
arp_delete_mac(ifd *d, const uint8_t *mac, ifl *l)
{
	if (keeps_no_filter(d))
		return 0;
	return ether_da_prefix_filter(d, MAC_PLEN, mac, l, false);
}

int
arp_mcast_prefix(uint16_t plen, const uint8_t *g, uint8_t out[6])
{
	if (plen < 4 || plen > 32 || (g[0] & 0xf0) != 0xe0)
		return -1;
	out[0] = 0x01;
	out[1] = 0x00;
	out[2] = 0x5e;
	out[3] = out[4] = out[5] = 0;
	if (plen == 32) {
		out[3] = g[1] & 0x7f;
		out[4] = g[2];
		out[5] = g[3];
		return MAC_PLEN;
	}
	if (plen <= 8)
		return MCAST_MAP_PLEN;
	int len = plen + 16;
	for (int i = 1; i < 4 && 24 + 8 * (i - 1) < len; i++) {
		uint8_t b = g[i];
		if (i == 1)
			b &= 0x7f;
		int bits = len - (24 + 8 * (i - 1));
		if (bits < 8)
			b &= uint8_t(0xff << (8 - bits));
		out[2 + i] = b;
	}
	return len;
}

int
arp_mfilter(iff *f, int op, uint16_t plen, const uint8_t *group)
{
	uint8_t mac[6];
	int len = arp_mcast_prefix(plen, group, mac);
	if (len < 0 || (op != 1 && op != 3))
		return EINVAL;
	ifd *d = family_ifd(f);
	if (keeps_no_filter(d))
		return 0;
	return ether_da_prefix_filter(d, len, mac, f->iff_ifl, op == 1);
}

int
arp_iffattach(ifl *l, iff *f)
{
	arpinit();
	ifd *d = l->ifl_ifd;
	bool filtered = !keeps_no_filter(d);
	if (filtered) {
		int error = ether_da_prefix_filter(d, MAC_PLEN, arp_all_hosts, l, true);
		if (error != 0)
			return error;
	}
	auto undo = [&](int error) {
		if (filtered)
			(void)ether_da_prefix_filter(d, MAC_PLEN, arp_all_hosts, l, false);
		return error;
	};
	int error = iff_attach(l, f);
	if (error != 0)
		return undo(error);
	rtb *t = arp_family_rtb(f);
	if (t == nullptr) {
		iff_detach(f);
		return undo(ENOENT);
	}
	// Units keep no multicast count yet, so no group filter is owed to
	// the new family here.
	return 0;
}

void
arp_iffdetach(iff *f)
{
	rtb *t = arp_family_rtb(f);
	if (t == nullptr)
		panic("arp_iffdetach: NULL route table obtained \n");
	ifl *l = f->iff_ifl;
	ifd *d = family_ifd(f);
	if (!keeps_no_filter(d))
		(void)ether_da_prefix_filter(d, MAC_PLEN, arp_all_hosts, l, false);
	iff_detach(f);
}

int
arp_iffchange(iff *f, uint32_t mtu, uint64_t flags, uint32_t flags2)
{
	(void)flags2;
	bool was_down = (f->iff_flags & 0xc) != 0;
	f->iff_mtu = mtu;
	f->iff_flags = flags;
	bool down = (flags & 0xc) != 0;
	if (was_down != down) {
		int state = !down ? 0 : link_down(f) ? 2 : 1;
		rtb *t = arp_family_rtb(f);
		walk_arg wa = {f, state};
		for_each_subnet(f, t, [&](ifa *, rt *sub) {
			rt_retype(t, sub, state != 0 ? 10 : 7);
			if (t->rtb_ops != nullptr && t->rtb_ops->rn_walk != nullptr && f->iff_ifl)
				t->rtb_ops->rn_walk(t, sub, 3, f->iff_ifl->ifl_index, nullptr, 0,
				    change_state_cb, &wa);
		});
	}
	iff_change(f);
	return 0;
}

int
arp_change_state(int state, rt *r)
{
	if (r->rt_type == (state != 0 ? RT_IFROUTE_DOWN : RT_IFROUTE))
		return 0;
	rnh *nh = r->rt_nh;
	iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
	bool arp_entry = nh != nullptr && (nh->rnh_flags & ARPF_ARP) &&
	    (nh->rnh_type == RNH_UNICAST || nh->rnh_type == RNH_HOLD || nh->rnh_type == RNH_DISCARD);
	if (state == 2 && arp_entry && AN(nh)->arp_queue != ARPQ_PERM) {
		arp_node *an = AN(nh);
		if (nh->rnh_refcnt < 2) {
			(void)arp_free(an, 1, 1);
			return 0;
		}
		if (an->arp_queue == ARPQ_TIMEOUT) {
			arp_queue_remove(an);
			arp_expire(an, ARPQ_REARP);
		}
	}
	rtb *t = arp_family_rtb(f);
	if (t == nullptr)
		t = rt_table_find(AF_INET, r->rt_tableid);
	if (t == nullptr)
		panic("arp_iffdetach: NULL route table obtained \n");
	rt_retype(t, r, state != 0 ? RT_IFROUTE_DOWN : RT_IFROUTE);
	return 0;
}

void
arp_ifaddrchange(iff *f)
{
	rtb *t = arp_family_rtb(f);
	walk_arg wa = {f, 0};
	for_each_subnet(f, t, [&](ifa *, rt *sub) {
		if (t->rtb_ops != nullptr && t->rtb_ops->rn_walk != nullptr && f->iff_ifl)
			t->rtb_ops->rn_walk(t, sub, 3, f->iff_ifl->ifl_index, nullptr, 0, newaddr_cb,
			    &wa);
	});
}

int
arp_newaddr(iff *f, rt *r)
{
	rnh *nh = r->rt_nh;
	if (nh == nullptr)
		return 0;
	const in_link_procs *lp = in_iff_linkprocs(f);
	if (nh->rnh_type == RNH_UNICAST && (nh->rnh_flags & ARPF_ARP)) {
		if (lp->setlocal != nullptr && lp->getenaddr != nullptr)
			lp->setlocal(nh, lp->getenaddr(f));
		if (lp->driver_nh != nullptr)
			(void)lp->driver_nh(2, nh);
		rnh_change(nh);
	} else if (nh->rnh_type == RNH_LOCAL) {
		arprequest(AN(nh), f);
	}
	return 0;
}

int
arp_process_macmove(arp_node *an, iff *l2, iff *irb)
{
	if (an->base.rnh_flags & ARPF_PERMANENT)
		return 1;
	if (l2 == nullptr || irb == nullptr || l2->iff_ifl == nullptr ||
	    an->base.rnh_type != RNH_UNICAST || an->arp_rewrite_len == 0)
		return 0;
	const in_link_procs *lp = in_iff_linkprocs(irb);
	const int len = irb_nh_retag(irb->iff_ifl, an->arp_rewrite,
	    lp != nullptr ? lp->linkhdr_bound : 0, ETHERTYPE_IP);
	if (len == 0)
		return 0;
	an->arp_rewrite_len = uint8_t(len);
	an->arp_mac_offset = 0;
	irb_nh_l2_changed(&an->base);
	an->base.rnh_iflidx = l2->iff_ifl->ifl_index;
	if (lp != nullptr && lp->driver_nh != nullptr && lp->driver_nh(2, &an->base) == 0) {
		rnh_change(&an->base);
		irb_nh_resolve_labels(&an->base);
	}
	return 0;
}

int
arp_process_l2ifl_up(arp_node *an)
{
	if (!(an->base.rnh_flags & ARPF_PERMANENT))
		return 0;
	arp_process_l2ifl_updown_static(an, 1);
	return 1;
}

void
arp_process_l2ifl_updown_static(arp_node *an, int up)
{
	rt *r = static_cast<rt *>(an->base.rnh_link);
	rtb *t = arp_family_rtb(an->base.rnh_iff);
	if (r != nullptr && t != nullptr)
		rt_retype(t, r, up ? RT_IFROUTE : RT_IFROUTE_DOWN);
}

int
arp_process_l2ifl_down(arp_node *an)
{
	if (an->base.rnh_flags & ARPF_PERMANENT) {
		arp_process_l2ifl_updown_static(an, 0);
		return 1;
	}
	// An entry with labels of its own keeps them; the others leave the unit
	// and their neighbour's MAC until they are heard again.
	if (!(an->base.rnh_flags & ARPF_LABELLED))
		irb_nh_unbind(&an->base);
	an->base.rnh_iflidx = 0;
	irb_nh_resolve_labels(&an->base);
	if (an->arp_queue == ARPQ_TIMEOUT) {
		uint32_t expiry = arp_now() + 3 + uint32_t(random() & 1);
		if (an->arp_expiry > expiry) {
			arp_queue_remove(an);
			// The callout follows once, after the batch.
			arp_queue_insert_at(an, ARPQ_TIMEOUT, expiry);
		}
	}
	return 0;
}

void
arp_l2ifl_down_post_process()
{
	arp_node *first = arp_queue_first(ARPQ_TIMEOUT);
	if (first == nullptr)
		return;
	if (arpt_expire_time != 0 && arpt_expire_time <= first->arp_expiry)
		return;
	if (arpt_expire_time != 0)
		(void)callout_stop(&arp_expire_thandle);
	uint32_t now = arp_now();
	arpt_expire_time = first->arp_expiry;
	uint32_t delta = first->arp_expiry > now ? first->arp_expiry - now : 0;
	(void)callout_reset(&arp_expire_thandle, int(uint64_t(delta) * uint32_t(hz) / 10),
	    arp_expire_timer, nullptr);
}

// The donor's current primary address, or null.
static ifa *
donor_primary(iff *donor)
{
	for (ifa *a = donor->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_flags & IFAF_CURRENT_PRIMARY)
			return a;
	return nullptr;
}

bool
arp_update_unnum_iff_rnh(arp_node *an, ifa *a, iff *donor)
{
	if (a == nullptr || a->ifa_plen != 32 || donor == nullptr)
		return false;
	// A donor without a current primary cannot take the entry: refused,
	// not a panic, since an address request can bring it about.
	ifa *p = donor_primary(donor);
	if (p == nullptr)
		return false;
	if (an->base.rnh_ifa == p || (p->ifa_plen >= 8 && p->ifa_addr[0] == 127))
		return false;
	an->base.rnh_ifa = p;
	return true;
}

int
arp_handle_donor_ifa_add_or_change(ifa *a, iff *donor, iff *f)
{
	auto *ii = reinterpret_cast<in_iff *>(f);
	if (ii->iff_un_nhs_itable == nullptr)
		return ENOENT;
	uint32_t idx;
	const uint32_t *after = nullptr;
	int error = 0;
	while (void *v = itable32_getnext(ii->iff_un_nhs_itable, after, &idx, ITABLE_WALK_ALL)) {
		after = &idx;
		auto *nh = static_cast<rnh *>(v);
		if (nh->rnh_index != idx) {
			error = EINVAL;
			continue;
		}
		ifa *cur = nh->rnh_ifa;
		if (cur != nullptr && cur->ifa_plen == 32 && cur != donor_primary(donor) &&
		    !arp_update_unnum_iff_rnh(AN(nh), a, donor))
			error = EINVAL;
	}
	return error;
}

int
arp_handle_donor_ifa_delete(ifa *a, iff *donor, iff *f)
{
	auto *ii = reinterpret_cast<in_iff *>(f);
	if (ii->iff_un_nhs_itable == nullptr)
		return ENOENT;
	uint32_t idx;
	const uint32_t *after = nullptr;
	while (void *v = itable32_getnext(ii->iff_un_nhs_itable, after, &idx, ITABLE_WALK_ALL)) {
		after = &idx;
		auto *nh = static_cast<rnh *>(v);
		if (nh->rnh_ifa != a)
			continue;
		if (!arp_update_unnum_iff_rnh(AN(nh), a, donor)) {
			itable32_remove(ii->iff_un_nhs_itable, idx);
			(void)arp_drop(AN(nh), 3, 0);
		}
	}
	return 0;
}

int
arp_handle_donor_ifa_update(int op, ifa *a, iff *donor, iff *f)
{
	if (op == 1 || op == 2)
		return arp_handle_donor_ifa_add_or_change(a, donor, f);
	if (op == 3)
		return arp_handle_donor_ifa_delete(a, donor, f);
	return 0;
}

int
arp_cleanup_iff_unnum_nhs_table(iff *f)
{
	auto *ii = reinterpret_cast<in_iff *>(f);
	if (ii->iff_un_nhs_itable == nullptr)
		return ENOENT;
	uint32_t idx;
	while (void *v = itable32_getnext(ii->iff_un_nhs_itable, nullptr, &idx, ITABLE_WALK_ALL)) {
		itable32_remove(ii->iff_un_nhs_itable, idx);
		(void)arp_drop(AN(static_cast<rnh *>(v)), 3, 0);
	}
	if (itable32_destroy(ii->iff_un_nhs_itable) != 0)
		panic("itable32_destroy(iff_unnum->iff_un_nhs_itable) == 0");
	ii->iff_un_nhs_itable = nullptr;
	return 0;
}

} // namespace kernel
