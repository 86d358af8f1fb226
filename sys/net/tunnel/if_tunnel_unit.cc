// GRE and IP-IP units: requests, the tracker's reports, MTUs, output of
// finished outer headers, the decapsulation routes arriving packets must
// meet, and too-big reports.

#include "net/tunnel/if_tunnel_unit.h"

#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/if_pointchange.h"
#include "net/tunnel/if_tunnel_ip.h"
#include "net/if_var.h"
#include "net/pic.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Carries a tunnel unit from its request to its packets. Requests enter through tun_iflconfig,
// which checks them and then ties the unit to a path tracker, a tree of outer address pairs and
// its decapsulation routes. The tracker reports back through tun_rtchange, which moves the path
// MTU and the state flags. Outgoing packets leave by the next hop of the tracker's route, while
// arriving ones are matched by outer addresses and protocol to a next hop that names the unit. The
// address tree is shared by all devices, and checking a pair and filing it must happen under one
// lock.
const if_tunnel_ip4_ops *if_tunnel_ip4;
void (*if_tunnel_ip6_input)(mbuf *m);
int (*if_tunnel_iso_input)(mbuf *m);

namespace {

constexpr uint8_t RT_IFHOST = 9;
// The flag bits a request may set or clear, with a mask of its own for a replica. Bits outside the
// mask stay as the unit holds them, whatever the request says.
constexpr uint32_t IFL_FLAGS = 0x191CAC86, IFL_FLAGS_REPLICA = 0x197CBC8F;
constexpr uint32_t IFL_CLEAR_DF = 0x40000;

bool replica() { return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica; }

bool
zero4(const uint8_t *p)
{
	return (p[0] | p[1] | p[2] | p[3]) == 0;
}

const uint8_t *src_of(const tun_unit *u) { return u->enc.ip + 12; }
const uint8_t *dst_of(const tun_unit *u) { return u->enc.ip + 16; }

// Every family of the unit but skip, and but those whose flags hold any
// of own, hears that the unit's MTU moved (change bit 0x8000).
void
families_mtu_moved(tun_unit *u, const iff *skip, uint64_t own)
{
	for (iff *f = u->t.base.ifl_families; f != nullptr; f = f->iff_next)
		if (f != skip && !(f->iff_flags & own) && f->iff_proc != nullptr &&
		    f->iff_proc->ifchange != nullptr)
			(void)f->iff_proc->ifchange(f, 0, 0x8000);
}

} // namespace


void
tun_report_kern(tun_unit *u)
{
	for (iff *f = u->t.base.ifl_families; f != nullptr; f = f->iff_next)
		iff_kern_change(f);
}

// Two passes: the families' own handlers run for the whole list before the first change is
// announced. The family in skip, usually the one that asked, is left out of both.
void
tun_report_families(tun_unit *u, iff *skip)
{
	families_mtu_moved(u, skip, 0);
	for (iff *f = u->t.base.ifl_families; f != nullptr; f = f->iff_next)
		if (f != skip)
			iff_kern_change(f);
}

// Sets the MTU and returns 0x8 when the effective value moved. With a family given, the unit's
// change is announced here; without one, the caller has to act on the returned bits.
uint32_t
tun_set_mtu_asked(const tun_kind *k, ifl *l, const iff *f, uint32_t mtu)
{
	tun_unit *u = l != nullptr ? tun_unit_of(l, k) : nullptr;
	if (u == nullptr)
		return 0;
	const bool gre = k == &gre_kind;
	// Taken before tun_set_mtu because the value may move twice. With 9000 configured and a path
	// of 1476, tun_set_mtu gives 1476 and a GRE family with its own MTU then puts 9000 back; only
	// the comparison with the first value tells whether anything changed.
	const uint32_t old = u->mtu;
	(void)tun_set_mtu(u, mtu);
	// A GRE family with an MTU of its own has the unit carry what is
	// configured; the path is its sender's concern.
	if (gre && f != nullptr && (f->iff_flags & TUN_IFFF_OWN_MTU))
		u->mtu = u->cfg_mtu;
	const uint32_t bits = u->mtu != old ? 0x8 : 0;
	if (f != nullptr && bits != 0)
		ifl_change(l, bits);
	if (!gre || f == nullptr)
		families_mtu_moved(u, f, gre ? TUN_IFFF_OWN_MTU : 0);
	return bits;
}

uint32_t
tun_kind_set_mtu(tun_unit *u, const iff *f, uint32_t mtu)
{
	if (u->kind->set_mtu != nullptr)
		return u->kind->set_mtu(&u->t.base, f, mtu);
	return tun_set_mtu(u, mtu);
}

// The tracker's report that the route to the far end changed. Both state flags are cleared first
// and at most one is set again, so a unit is never left both down and looping by a report. The MTU
// argument is used only when the path is neither unresolved nor looping.
void
tun_rtchange(if_tunnel_cookie *c, uint32_t mtu, int state)
{
	tun_unit *u = tun_of(c->tc_owner);
	ifl *l = &u->t.base;
	const uint32_t old = l->ifl_flags;
	u->unresolved = uint8_t(state);
	l->ifl_flags &= ~(TUN_IFL_DOWN | TUN_IFL_LOOP);
	if (state == IF_TUNNEL_UNRESOLVED) {
		l->ifl_flags |= TUN_IFL_DOWN;
	} else if (state == IF_TUNNEL_LOOP) {
		l->ifl_flags |= TUN_IFL_LOOP;
	} else {
		// A path below the kind's minimum is raised to it, except for a GRE unit that sends
		// without DF, which keeps the small value.
		if (mtu < u->kind->min_mtu && !(u->kind == &gre_kind && (l->ifl_flags & IFL_CLEAR_DF)))
			mtu = u->kind->min_mtu;
		if (mtu != u->path_mtu) {
			u->path_mtu = mtu;
			if (u->kind->set_mtu == nullptr) {
				// Zero keeps the configured MTU and only works out the effective one again from
				// the new path MTU.
				if (tun_set_mtu(u, 0) != 0)
					tun_report_families(u);
			} else if (u->kind->set_mtu(l, nullptr, 0) != 0) {
				tun_report_kern(u);
			}
		}
	}
	if (l->ifl_flags != old)
		ifl_kern_change(l, 1);
}

namespace {

// Gives if_tunnel_quote_matches the outer addresses and protocol of a cookie's owner. The tunnel
// test has to come before kind is read: an owner that is no tunnel unit has no such field behind
// its ifl.
bool
outer_of(const if_tunnel_cookie *c, uint8_t *src, uint8_t *dst, uint8_t *proto)
{
	const tun_unit *u = reinterpret_cast<const tun_unit *>(c->tc_owner);
	if (!if_tunnel_ifl_is_tunnel(c->tc_owner) || u->kind == nullptr)
		return false;
	memcpy(src, src_of(u), 4);
	memcpy(dst, dst_of(u), 4);
	*proto = u->kind->proto;
	return true;
}

// One tree for every device. It is set up on first use by tmpl_tree, so all access has to go
// through that function and not through the root itself.
patroot tmpl_root;
bool tmpl_root_ready;

patroot *
tmpl_tree()
{
	if (!tmpl_root_ready) {
		(void)patricia_root_init(&tmpl_root, false, sizeof(tun_unit::tmpl_key), 0);
		tmpl_root_ready = true;
	}
	return &tmpl_root;
}

// The key is the device index in network order followed by source and destination, ten bytes in
// all; index 300 starts it with 0x01 0x2C. As the index comes first, two devices may each have a
// unit with the same address pair.
void
tmpl_key_of(const ifd *d, const uint8_t *addrs, uint8_t *key)
{
	be16_put(key, d->ifd_index);
	memcpy(key + 2, addrs, 8);
}

void
unit_free(tun_unit *u)
{
	free(u, M_IFLOGICAL);
}

// A new unit record of kind k with what every unit takes from its
// request; null without memory.
tun_unit *
unit_new(const tun_kind *k, ifd *d, const ifl_msg *msg, uint32_t flags, rtb *tt)
{
	auto *u = static_cast<tun_unit *>(malloc(sizeof(tun_unit), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (u == nullptr)
		return nullptr;
	ifl *l = &u->t.base;
	if_tunnel_cookie *c = &u->t.cookie;
	u->kind = k;
	u->tunnel_table = tt;
	const uint32_t cfg = tun_msg_mtu(msg);
	// A request without an MTU leaves the unit limited by its path alone.
	u->cfg_mtu = cfg != 0 ? cfg : IF_TUNNEL_NO_MTU;
	u->path_mtu = IF_TUNNEL_NO_MTU;
	l->ifl_unit = msg->iflm_unit;
	l->ifl_flags = flags | 0x10;
	l->ifl_lrid = msg->iflm_lr_index;
	l->ifl_encaps = k->encaps;
	l->ifl_ifd = d;
	c->tc_owner = l;
	c->tc_rtchange = tun_rtchange;
	c->tc_link = k->link;
	c->tc_base = d->ifd_type == 108 ? 1024 : 0;
	if (replica())
		(void)if_tunnel_set_cookies_from_info(l, nullptr, 0);
	else
		l->ifl_flags |= TUN_IFL_PUBLISHED;
	return u;
}

// A receive-only multicast tunnel: no address (22 with one), nothing
// sent, only what its routes take in; its routes live in the logical
// router's default table.
int
add_rx_only(const tun_kind *k, ifd *d, const ifl_msg *msg, uint32_t flags, ifl **out)
{
	if (msg->iflm_lladdr_len != 0)
		return EINVAL;
	rtb *tt = lr_get_default_rtb(msg->iflm_lr_index, AF_INET_RT);
	if (tt == nullptr)
		return EINVAL;
	tun_unit *u = unit_new(k, d, msg, flags, tt);
	if (u == nullptr)
		return ENOMEM;
	ifl *l = &u->t.base;
	// There is no tracker and no address pair here, so the error paths undo only the cookie, the
	// attachment and the record.
	int err = if_tunnel_cookie_get(&u->t.cookie);
	if (err != 0) {
		unit_free(u);
		return err;
	}
	u->mtu = u->cfg_mtu;
	if ((err = ifl_attach(d, l, msg->iflm_index.iflx_index)) != 0) {
		if_tunnel_cookie_free(&u->t.cookie);
		unit_free(u);
		return err > 0 ? err : ENOMEM;
	}
	// Only a positive result is a failure. A negative one is how tun_route_add says that the route
	// was already in place.
	if ((err = k->decaps_add(u)) > 0) {
		ifl_detach(l);
		if_tunnel_cookie_free(&u->t.cookie);
		unit_free(u);
		return err;
	}
	*out = l;
	return 0;
}

// Everything up to unit_new only reads, so those refusals have nothing to undo. After it each step
// that fails takes back the earlier ones before the record is freed, and a step added here needs
// its undoing in every later error path.
int
add(const tun_kind *k, ifd *d, const ifl_msg *msg, ifl **out)
{
	const if_tunnel_ip4_ops *ip = if_tunnel_ip4;
	if (ip == nullptr)
		return EAFNOSUPPORT;
	if (ifl_find(d, msg->iflm_unit) != nullptr)
		return EEXIST;
	if ((k == &gre_kind || k->group) && replica() && !tun_msg_has_tlvs(msg))
		return EINVAL;
	const uint32_t flags = msg->iflm_flags & (replica() ? IFL_FLAGS_REPLICA : IFL_FLAGS);
	if (k->group && (flags & TUN_IFL_RX_ONLY))
		return add_rx_only(k, d, msg, flags, out);
	if (msg->iflm_lladdr_len == 0 || msg->iflm_lladdr == nullptr)
		return EDESTADDRREQ;
	const bool on_pic = if_tunnel_dev_on_pic(d);
	tunnel_encap e;
	if (int err = k->parse(msg->iflm_lladdr, msg->iflm_lladdr_len, on_pic,
	    uint8_t(ip->defttl()), &e))
		return err;
	rtb *st = rt_table_find(AF_INET_RT, e.src_table);
	rtb *tt = rt_table_find(AF_INET_RT, e.tunnel_table);
	if (st == nullptr || tt == nullptr)
		return EINVAL;
	if (zero4(e.ip + 16))
		return EDESTADDRREQ;
	// Packets to a group go where the group's routes say; a unit sending
	// to one names its own source.
	if (k->group && zero4(e.ip + 12))
		return EINVAL;
	// The far end must be reachable in the tunnel table before the unit is made. The route found
	// also serves to choose a source when the request names none: the address is taken from the
	// source table, for the next hop the route finally leads to.
	if (!k->group) {
		rt *r = ip->rtmatch(e.ip + 16, tt);
		if (r == nullptr)
			return EADDRNOTAVAIL;
		if (zero4(e.ip + 12)) {
			const uint32_t a = ip->primary(st, rt_get_final_nexthop(r, 1));
			memcpy(e.ip + 12, &a, 4);
		}
	}
	// Checked only now because the source may just have been filled in; with a zero source the
	// wrong pair would be looked up.
	if (tun_ifl_find(d, e.ip + 12) != nullptr)
		return EADDRINUSE;
	if (k == &gre_kind) {
		// Sending without DF leaves the fragmenting to the PIC.
		if ((flags & IFL_CLEAR_DF) && !if_pic_can_frag(d)) {
			kern_log(LOG_WARNING, "%s doesn't support clear-dont-fragment-bit option\n",
			    d->ifd_name);
			return EINVAL;
		}
		if ((flags & 0xF0000000u) && !if_tunnel_services_pic(d->ifd_pictype)) {
			kern_log(LOG_ERR, "%s doesn't support reassemble-packets option.Subunit %u not "
			    "created\n", d->ifd_name, msg->iflm_unit);
			return EINVAL;
		}
		if (e.key_present && !if_tunnel_services_pic(d->ifd_pictype)) {
			kern_log(LOG_WARNING, "%s doesn't support key option\n", d->ifd_name);
			return EINVAL;
		}
	}
	tun_unit *u = unit_new(k, d, msg, flags, tt);
	if (u == nullptr)
		return ENOMEM;
	ifl *l = &u->t.base;
	if_tunnel_cookie *c = &u->t.cookie;
	// The template has to be in the unit before the steps below, since tun_ifl_insert and the
	// kind's decaps_add take the addresses from it.
	u->enc = e;
	u->src_table = e.src_table;
	u->decaps = k == &pime_kind && tun_msg_decaps(msg, false);
	memcpy(u->ll, msg->iflm_lladdr, msg->iflm_lladdr[0]);
	int err = if_tunnel_cookie_get(c);
	if (err != 0) {
		unit_free(u);
		return err;
	}
	uint32_t pmtu;
	uint8_t unres;
	// Registers the cookie with the tracker of the far end's host route and brings back the first
	// path MTU and state, which later reports through tun_rtchange replace.
	if ((err = if_tunnel_add(tt, c, e.ip + 16, 32, &pmtu, &unres)) != 0) {
		if_tunnel_cookie_free(c);
		unit_free(u);
		return err;
	}
	u->unresolved = unres;
	u->path_mtu = pmtu;
	if (unres) {
		u->mtu = u->cfg_mtu;
		l->ifl_flags |= TUN_IFL_DOWN;
	} else {
		// The smaller of configured and path MTU, then raised to the kind's minimum: 1400
		// configured over a path of 1476 gives 1400, and 9000 gives 1476. An unresolved unit has
		// no path to compare with and keeps the configured value.
		u->mtu = u->cfg_mtu < pmtu ? u->cfg_mtu : pmtu;
		if (u->mtu < k->min_mtu)
			u->mtu = k->min_mtu;
	}
	if ((err = ifl_attach(d, l, msg->iflm_index.iflx_index)) != 0) {
		if_tunnel_delete(c);
		if_tunnel_cookie_free(c);
		unit_free(u);
		return err > 0 ? err : ENOMEM;
	}
	// The pair was checked free above, under the same lock.
	(void)tun_ifl_insert(d, u);
	// The attach comes before this because the decapsulation routes carry the unit's interface
	// index.
	if_tunnel *x = c->tc_tracker;
	if_tunnel_set_encap_ifl(c, IF_TUNNEL_ENCAP_ADD,
	    x->it_route != nullptr ? x->it_route->rt_nh : nullptr);
	if (k->decaps_add != nullptr && (err = k->decaps_add(u)) > 0) {
		tun_ifl_remove(d, u);
		ifl_detach(l);
		if_tunnel_delete(c);
		if_tunnel_cookie_free(c);
		unit_free(u);
		return err;
	}
	if (k == &gre_kind) {
		uint32_t bits = 0;
		gre_ifl_process_tos_tlv_config(1, l, msg, &bits);
	}
	*out = l;
	return 0;
}

int
del(tun_unit *u)
{
	ifl *l = &u->t.base;
	// Families hold routes and next hops of the unit: they go first.
	if (l->ifl_families != nullptr)
		return EBUSY;
	if_tunnel_cookie *c = &u->t.cookie;
	if_tunnel_cookie_free(c);
	if (c->tc_tracker != nullptr)
		if_tunnel_delete(c);
	// The next hops of these routes hold a pointer to the unit, so they have to be gone before its
	// memory is.
	if (u->kind->decaps_delete != nullptr)
		u->kind->decaps_delete(u);
	// The tree's node lies inside the unit; freeing the unit with the node still filed would leave
	// the tree pointing into freed memory.
	tun_ifl_remove(l->ifl_ifd, u);
	ifl_detach(l);
	unit_free(u);
	return 0;
}

// A new template (addresses, GRE header) for a unit: its tracker and
// decapsulation routes follow. Nothing changes on an error.
int
readdress(tun_unit *u, const tunnel_encap &e, uint32_t *bits)
{
	ifl *l = &u->t.base;
	if_tunnel_cookie *c = &u->t.cookie;
	ifd *d = l->ifl_ifd;
	if (l->ifl_families != nullptr)
		return EBUSY;
	// Finding the unit itself is no conflict: the GRE header may change while the addresses stay.
	if (tun_unit *o = tun_ifl_find(d, e.ip + 12); o != nullptr && o != u)
		return EADDRINUSE;
	// With an unchanged destination the current tracker stays in use. Otherwise the new one is
	// made first, while the old is still in place, so that running out of memory leaves the unit
	// as it was.
	if_tunnel *to = c->tc_tracker;
	if (memcmp(e.ip + 16, u->enc.ip + 16, 4) != 0 &&
	    (to = if_tunnel_new(u->tunnel_table, e.ip + 16, 32)) == nullptr)
		return ENOMEM;
	const tunnel_encap old = u->enc;
	// decaps_add builds its key from the unit's template, so the new one has to be in place for
	// the call and the old one is put back if it fails.
	u->enc = e;
	if (u->kind->decaps_add != nullptr) {
		if (int err = u->kind->decaps_add(u); err > 0) {
			u->enc = old;
			if_tunnel_abort(to);
			return err;
		}
	}
	uint32_t pmtu;
	uint8_t unres;
	// From here on the change is carried through: the steps below have no error return.
	if_tunnel_change(to, c, &pmtu, &unres);
	// Filed again under its new pair, which was checked free above.
	if (patricia_node_in_tree(&u->tmpl_node)) {
		// The order matters. tun_ifl_insert rewrites the key stored in the unit, which must not
		// happen while the node is still filed under the old one.
		tun_ifl_remove(d, u);
		(void)tun_ifl_insert(d, u);
	}
	u->unresolved = unres;
	u->path_mtu = pmtu;
	if (unres) {
		l->ifl_flags |= TUN_IFL_DOWN;
		*bits |= 0x1;
	} else {
		*bits |= tun_kind_set_mtu(u, nullptr, 0);
	}
	*bits |= 0x2;
	return 0;
}

// A PIM unit's decapsulation setting and key length under its current
// template: the route made, moved or deleted as they ask (change bit 8 for
// the setting, 2 for the length). Nothing changes on an error.
int
redecaps(tun_unit *u, bool want, uint8_t key_bits, uint32_t *bits)
{
	const bool was = u->decaps != 0;
	const uint8_t old_bits = u->enc.decap_bits;
	// The setting and the length are written before the call because decaps_add works from the
	// unit, and are restored if it fails. A unit already decapsulating at the same key length
	// skips the call altogether.
	if (want && (!was || key_bits != old_bits)) {
		u->decaps = 1;
		u->enc.decap_bits = key_bits;
		if (int err = u->kind->decaps_add(u); err > 0) {
			u->decaps = was;
			u->enc.decap_bits = old_bits;
			return err;
		}
	} else if (!want && was) {
		u->kind->decaps_delete(u);
	}
	u->decaps = want;
	u->enc.decap_bits = key_bits;
	if (want != was)
		*bits |= 0x8;
	if (key_bits != old_bits)
		*bits |= 0x2;
	return 0;
}

// Applies what a request asks of an existing unit and gathers the change bits, so that ifl_change
// is called at most once, at the end. The new template comes first, since the PIM route, the MTU
// and the flags are then worked out on top of it.
int
change(tun_unit *u, const ifl_msg *msg)
{
	ifl *l = &u->t.base;
	uint32_t bits = 0;
	const bool pim = u->kind == &pime_kind;
	// A request that does not mention the setting yields the unit's current one, so an unrelated
	// change does not turn decapsulation off.
	const bool want = pim && tun_msg_decaps(msg, u->decaps != 0);
	uint8_t key_bits = u->enc.decap_bits;
	// Turning off DF on a unit whose PIC cannot fragment is refused here
	// as at the add, before anything changes.
	if (u->kind == &gre_kind && (msg->iflm_flags & IFL_CLEAR_DF) &&
	    !(l->ifl_flags & IFL_CLEAR_DF) && !if_pic_can_frag(l->ifl_ifd)) {
		kern_log(LOG_WARNING, "%s doesn't support clear-dont-fragment-bit option\n",
		    l->ifl_ifd->ifd_name);
		return EINVAL;
	}
	if (msg->iflm_lladdr_len != 0) {
		if (msg->iflm_lladdr == nullptr || if_tunnel_ip4 == nullptr ||
		    (u->kind->group && (l->ifl_flags & TUN_IFL_RX_ONLY)))
			return EINVAL;
		tunnel_encap e;
		if (int err = u->kind->parse(msg->iflm_lladdr, msg->iflm_lladdr_len,
		    if_tunnel_dev_on_pic(l->ifl_ifd), uint8_t(if_tunnel_ip4->defttl()), &e))
			return err;
		// A zero address stands for the current one.
		for (int at = 12; at <= 16; at += 4)
			if (zero4(e.ip + at))
				memcpy(e.ip + at, u->enc.ip + at, 4);
		if (e.key_present && !if_tunnel_services_pic(l->ifl_ifd->ifd_pictype))
			return EINVAL;
		key_bits = e.decap_bits;
		// Requests may repeat the address the unit already has. Such a repeat must not get to
		// readdress, which refuses a unit with families even if nothing would change.
		if (memcmp(e.ip, u->enc.ip, 20) != 0 || e.gre_len != u->enc.gre_len ||
		    memcmp(e.gre, u->enc.gre, e.gre_len) != 0) {
			// Turned on, the new template's route is made with it.
			const uint8_t was = u->decaps;
			if (want)
				u->decaps = 1;
			if (int err = readdress(u, e, &bits)) {
				u->decaps = was;
				return err;
			}
			// The old setting goes back so that redecaps still sees the difference. For a unit
			// being turned on it finds off against on, calls decaps_add, which has its route by
			// now, and reports bit 0x8.
			u->decaps = was;
			memcpy(u->ll, msg->iflm_lladdr, msg->iflm_lladdr[0]);
		}
	}
	// After a new template its route is already made: this cannot fail.
	if (pim)
		if (int err = redecaps(u, want, key_bits, &bits))
			return err;
	if (const uint32_t mtu = tun_msg_mtu(msg); mtu != 0 && mtu != u->cfg_mtu) {
		// Without a resolved path the MTU is only recorded as configured; the effective one is
		// worked out when the tracker reports a path.
		if (u->unresolved) {
			u->cfg_mtu = mtu;
			l->ifl_flags |= TUN_IFL_DOWN;
			bits |= 0x1;
		} else {
			bits |= tun_kind_set_mtu(u, nullptr, mtu);
		}
	}
	if (u->kind == &gre_kind)
		gre_ifl_process_tos_tlv_config(2, l, msg, &bits);
	const uint32_t mask = replica() ? IFL_FLAGS_REPLICA : IFL_FLAGS;
	// Bits in the mask come from the request, the rest from the unit. With a mask of 0x0F, a unit
	// holding 0x35 and a request of 0x1A end up with 0x3A.
	const uint32_t flags = (l->ifl_flags & ~mask) | (msg->iflm_flags & mask);
	if (flags != l->ifl_flags) {
		l->ifl_flags = flags;
		bits |= 0x1;
	}
	if (bits != 0)
		ifl_change(l, bits);
	return 0;
}

} // namespace

// Takes eight bytes, source then destination, as they lie from byte 12 of an IPv4 header. The tree
// returns the node inside the unit, and taking off the node's offset gives the unit.
tun_unit *
tun_ifl_find(const ifd *d, const uint8_t *addrs)
{
	uint8_t key[sizeof(tun_unit::tmpl_key)];
	tmpl_key_of(d, addrs, key);
	patnode *n = patricia_get(tmpl_tree(), sizeof(key), key);
	return n != nullptr ? reinterpret_cast<tun_unit *>(
	    reinterpret_cast<char *>(n) - offsetof(tun_unit, tmpl_node)) : nullptr;
}

int
tun_ifl_insert(ifd *d, tun_unit *u)
{
	if (tun_ifl_find(d, u->enc.ip + 12) != nullptr)
		return EEXIST;
	tmpl_key_of(d, u->enc.ip + 12, u->tmpl_key);
	patricia_node_init_length(&u->tmpl_node, sizeof(u->tmpl_key));
	return patricia_add(tmpl_tree(), &u->tmpl_node) ? 0 : EEXIST;
}

// A unit that was never filed, such as a receive-only one, passes through without effect.
void
tun_ifl_remove(ifd *, tun_unit *u)
{
	if (patricia_node_in_tree(&u->tmpl_node))
		(void)patricia_delete(tmpl_tree(), &u->tmpl_node);
}

// The encapsulation is compared first because an ifl may be treated as a tun_unit only when it is
// one. The kind pointer then decides, and a null ifl gives null, so callers need not check
// beforehand.
tun_unit *
tun_unit_of(ifl *l, const tun_kind *k)
{
	if (l == nullptr || l->ifl_encaps != k->encaps)
		return nullptr;
	tun_unit *u = tun_of(l);
	return u->kind == k ? u : nullptr;
}

// The unit's outer template, or null for a unit of another kind; multicast-tunnel units are among
// those that get null.
const tunnel_encap *
tun_encap_of(ifl *l)
{
	tun_unit *u = tun_unit_of(l, &gre_kind);
	if (u == nullptr)
		u = tun_unit_of(l, &ipip_kind);
	if (u == nullptr)
		u = tun_unit_of(l, &pime_kind);
	return u != nullptr ? &u->enc : nullptr;
}

// The one entry for unit requests: op 1 adds, 2 changes and 3 deletes. On an add *out is set only
// on success, while a change names the unit even when it is then refused.
int
tun_iflconfig(const tun_kind *k, ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	if (out != nullptr)
		*out = nullptr;
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1: {
		if (msg == nullptr || d == nullptr)
			return EINVAL;
		ifl *made = nullptr;
		int e = add(k, d, msg, &made);
		if (e == 0 && out != nullptr)
			*out = made;
		return e;
	}
	case 2:
		if (msg == nullptr || tun_unit_of(l, k) == nullptr)
			return EINVAL;
		if (out != nullptr)
			*out = l;
		return change(tun_of(l), msg);
	case 3:
		if (tun_unit_of(l, k) == nullptr)
			return ENOENT;
		return del(tun_of(l));
	default:
		return EOPNOTSUPP;
	}
}

// Stores the configured MTU and derives the effective one, returning 0x8 only if the latter moved.
// If the path falls from 1500 to 1476 under a configured 9000, a call with zero gives 1476 and
// 0x8; a second call returns 0. The configured value may change even when 0 is returned, as when
// 9000 becomes 8000 over that path.
uint32_t
tun_set_mtu(tun_unit *u, uint32_t mtu)
{
	if (mtu == 0)
		mtu = u->cfg_mtu;
	if (mtu < u->kind->min_mtu)
		mtu = u->kind->min_mtu;
	u->cfg_mtu = mtu;
	const uint32_t eff = mtu < u->path_mtu ? mtu : u->path_mtu;
	if (eff == u->mtu)
		return 0;
	u->mtu = eff;
	return 0x8;
}

// Makes a local next hop that leads arriving packets to the unit. It takes a reference on the
// tunnel table that tun_rnh_release gives back, so a caller that fails to put a route over it has
// to release it.
rnh *
tun_rnh_new(tun_unit *u, int (*output)(rnh *, mbuf *, int))
{
	rtb *t = u->tunnel_table;
	rnh *nh = rnh_alloc2(sizeof(tun_rnh), 0, (u->t.base.ifl_kflags & IFLKF_PRIVATE) ? 1 : 0);
	if (nh == nullptr)
		return nullptr;
	nh->rnh_type = RNH_LOCAL;
	nh->rnh_flags = 0x8;
	nh->rnh_output = output;
	nh->rnh_table = t->rtb_index;
	nh->rnh_iff = iff_find(iflocal_find(t->rtb_index), AF_INET_RT);
	reinterpret_cast<tun_rnh *>(nh)->unit = u;
	t->rtb_refs++;
	rnh_attach(nh);
	return nh;
}

// Puts the route in *slot, replacing the one there. Returns -1 if that route already has this key,
// 0 if it was made and ENOMEM otherwise, so callers must test for more than zero.
int
tun_route_add(tun_unit *u, uint16_t bits, const uint8_t *key, uint32_t attr, rnh *nh, rt **slot)
{
	rt *old = *slot;
	// The length is rounded up to whole bytes: 72 bits compare nine.
	if (old != nullptr && old->rt_plen == bits && memcmp(old->rt_key, key, (bits + 7) / 8) == 0)
		return -1;
	rt *r = rt_add(u->tunnel_table, bits, key, attr, RT_IFHOST, u->t.base.ifl_index, 0, nh, nullptr);
	if (r == nullptr)
		return ENOMEM;
	*slot = r;
	// The old route goes only after the new one exists, so a failed add leaves the unit receiving
	// as before.
	if (old != nullptr)
		rt_delete(u->tunnel_table, old);
	return 0;
}

void
tun_route_delete(tun_unit *u, rt **slot, bool drop_nh)
{
	rt *r = *slot;
	if (r == nullptr)
		return;
	// Read before rt_delete, after which the route may no longer be looked at. A caller that still
	// needs the next hop passes drop_nh as false.
	rnh *nh = r->rt_nh;
	rtb *t = u->tunnel_table;
	*slot = nullptr;
	rt_delete(t, r);
	if (drop_nh && nh != nullptr)
		tun_rnh_release(u, nh);
}

void
tun_rnh_release(tun_unit *u, rnh *nh)
{
	rnh_detach(nh);
	if (u->tunnel_table->rtb_refs > 0)
		u->tunnel_table->rtb_refs--;
}

// Finds the decapsulation route for an outer header, or null. The first 20 bytes must be
// contiguous.
rt *
tun_decaps_lookup(mbuf *m, uint8_t proto)
{
	const uint8_t *ip = mtod<const uint8_t *>(m);
	// The routes are keyed by the unit's own (source, far end): an
	// arriving packet meets one when it comes from that far end to that
	// source.
	uint8_t key[12] = {};
	// Destination and source are swapped against their order in the packet, and with the protocol
	// byte make up nine bytes, the 72 bits searched for below.
	memcpy(key, ip + 16, 4);
	memcpy(key + 4, ip + 12, 4);
	key[8] = proto;
	const uint32_t rcv = m_pkthdr(m).rcv_ifl_index;
	ifl *l = ifl_by_index(rcv);
	rtb *t = nullptr;
	// A packet that itself came out of a GRE or IP-IP unit is looked up in that unit's tunnel
	// table; one from another interface uses the table of the interface's IPv4 family.
	if (l != nullptr && if_tunnel_ifl_is_tunnel(l) &&
	    (tun_unit_of(l, &gre_kind) != nullptr || tun_unit_of(l, &ipip_kind) != nullptr)) {
		t = tun_of(l)->tunnel_table;
	} else if (iff *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], rcv))) {
		t = rt_table_find(AF_INET_RT, f->iff_rtbindex);
	}
	if (t == nullptr || t->rtb_ops == nullptr)
		return nullptr;
	for (rt *r = t->rtb_ops->rn_find(t, 72, key, 0, 0, 0, 0); r != nullptr; r = r->rt_next)
		if (r->rt_type == RT_IFHOST && r->rt_nh != nullptr)
			return r;
	return nullptr;
}

// Hands back a whole datagram in *mp. A return of 0 with *mp null means that reassembly kept or
// dropped the fragment, so callers must test the pointer as well as the result. On an error the
// packet is already gone.
int
tun_reass(tun_unit *u, mbuf **mp)
{
	mbuf *m = *mp;
	*mp = nullptr;
	if (m->len < 20 && (m = m_pullup(m, 20)) == nullptr) {
		u->st.in_short++;
		return ENOPROTOOPT;
	}
	// The mask covers the more-fragments bit and the 13-bit offset but not DF. 0x4000, DF alone,
	// is a whole packet; 0x2000 is a first fragment; 0x00B9 is a last one at 185 * 8 = 1480 bytes.
	if (!(be16_get(mtod<const uint8_t *>(m) + 6) & 0x3fff)) {
		*mp = m;
		return 0;
	}
	if (if_tunnel_ip4 == nullptr || if_tunnel_ip4->reass == nullptr) {
		u->st.in_short++;
		m_freem(m);
		return ENOPROTOOPT;
	}
	const int hlen = (mtod<const uint8_t *>(m)[0] & 0xf) * 4;
	if ((m = if_tunnel_ip4->reass(m, hlen)) == nullptr)
		return 0;
	// The datagram that comes back may start with a different mbuf, so the earlier length check no
	// longer holds.
	if (m->len < 20 && (m = m_pullup(m, 20)) == nullptr) {
		u->st.in_short++;
		return ENOPROTOOPT;
	}
	*mp = m;
	return 0;
}

void
tun_count_in(tun_unit *u, mbuf *m)
{
	u->st.in_packets++;
	u->st.in_bytes += uint32_t(m_pkthdr(m).len);
}

// Passes a decapsulated packet to its family's input as if it had arrived on the unit. The packet
// is consumed on every path, errors included, so the caller must not touch it again.
int
tun_deliver(tun_unit *u, mbuf *m, int af)
{
	ifl *l = &u->t.base;
	if (af == AF_ISO_RT) {
		if (if_tunnel_iso_input == nullptr) {
			u->st.in_noproto++;
			m_freem(m);
			return EAFNOSUPPORT;
		}
		m_pkthdr(m).rcv_ifl_index = l->ifl_index;
		m_pkthdr(m).rcv_nh_index = 0;
		const int e = if_tunnel_iso_input(m);
		if (e != 0)
			u->st.in_noproto++;
		return e;
	}
	void (*in)(mbuf *) = af == AF_INET_RT ? (if_tunnel_ip4 ? if_tunnel_ip4->input : nullptr)
	    : if_tunnel_ip6_input;
	iff *f = iff_find(l, af);
	if (in == nullptr || f == nullptr) {
		u->st.in_noproto++;
		m_freem(m);
		return EAFNOSUPPORT;
	}
	// The flag means the opposite for the two sorts of kind. On an ordinary unit setting it limits
	// the family to multicast; on a group kind the family is limited unless it is set.
	const bool mcast_only = ((f->iff_flags & TUN_IFFF_MCAST_ONLY) != 0) != u->kind->group;
	if (mcast_only) {
		// The destination: byte 16 of an IPv4 header, 24 of an IPv6 one.
		const int at = af == AF_INET_RT ? 16 : 24;
		if (m->len <= at && (m = m_pullup(m, at + 1)) == nullptr) {
			u->st.in_short++;
			return ENOBUFS;
		}
		const uint8_t first = mtod<const uint8_t *>(m)[at];
		// An IPv4 destination whose first byte is 224 or more passes, and an IPv6 one must start
		// with 0xff.
		if (af == AF_INET_RT ? first < 224 : first != 0xff) {
			u->st.in_unicast++;
			m_freem(m);
			return EHOSTUNREACH;
		}
	}
	// The outer packet's receiving interface and next hop are replaced, so that the inner input's
	// checks are made against the tunnel unit.
	m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	m_pkthdr(m).rcv_nh_index = 0;
	in(m);
	return 0;
}

// Sends a chain of packets whose outer headers are already in front, filling in length,
// identification and checksum. The whole chain is consumed. After a first error the remaining
// packets are dropped and counted, and that error is returned.
int
tun_output(tun_unit *u, mbuf *m, void (*fin)(tun_unit *u, mbuf *m, uint8_t *ip, void *arg),
    void *arg)
{
	if_tunnel *x = u->t.cookie.tc_tracker;
	rnh *nh = x != nullptr && x->it_route != nullptr ? x->it_route->rt_nh : nullptr;
	const uint32_t need = 20u + u->enc.gre_len;
	int error = 0;
	while (m != nullptr) {
		// Saved and cut off before the packet is handed on, since m may not be read after output
		// or a free.
		mbuf *next = m->nextpkt;
		m->nextpkt = nullptr;
		if (nh == nullptr || nh->rnh_output == nullptr) {
			m_freem(m);
			error = EHOSTUNREACH;
			m = next;
			continue;
		}
		if (error != 0) {
			u->st.out_errors++;
			m_freem(m);
			m = next;
			continue;
		}
		if (uint32_t(m->len) < need && (m = m_pullup(m, int(need))) == nullptr) {
			u->st.out_errors++;
			error = ENOBUFS;
			m = next;
			continue;
		}
		uint8_t *ip = mtod<uint8_t *>(m);
		const uint32_t len = uint32_t(m_pkthdr(m).len);
		be16_put(ip + 2, uint16_t(len));
		// Only a packet without DF can be fragmented on the way and needs an identification of its
		// own.
		if (!(ip[6] & 0x40))
			be16_put(ip + 4, if_tunnel_ip4 != nullptr ? if_tunnel_ip4->next_id() : 0);
		// Runs before the checksum so that whatever it alters in the header is covered.
		fin(u, m, ip, arg);
		ip[10] = ip[11] = 0;
		uint32_t sum = 0;
		for (int i = 0; i < 20; i += 2)
			sum += uint32_t(ip[i] << 8 | ip[i + 1]);
		// Folds the carries back in, then once more for the carry the first fold can leave:
		// 0x1FFFF becomes 0x10000 and then 0x10001, whose low half 0x0001 is stored inverted as
		// 0xFFFE.
		sum = (sum >> 16) + (sum & 0xffff);
		sum += sum >> 16;
		be16_put(ip + 10, uint16_t(~sum));
		u->st.out_packets++;
		u->st.out_bytes += len;
		nh->rnh_packets++;
		nh->rnh_bytes += len;
		if ((error = nh->rnh_output(nh, m, 2)) != 0)
			u->st.out_errors++;
		m = next;
	}
	return error;
}

// The opposite of tun_family_mtu: with a 24-byte outer header a family MTU of 1476 asks for a unit
// MTU of 1500. A value too near the no-MTU mark is returned as it is, so the sum cannot reach the
// mark or wrap.
uint32_t
tun_unit_mtu_for(const tun_unit *u, uint32_t family)
{
	const uint32_t hl = tun_hdr_len(u);
	return family < IF_TUNNEL_NO_MTU - hl ? family + hl : family;
}

// Zero and the no-MTU mark both mean no limit. A unit MTU that does not exceed the header gives 0,
// as the unsigned subtraction would otherwise wrap to a huge value.
uint32_t
tun_family_mtu(const tun_unit *u)
{
	if (u->mtu == IF_TUNNEL_NO_MTU || u->mtu == 0)
		return IF_TUNNEL_NO_MTU;
	return u->mtu > tun_hdr_len(u) ? u->mtu - tun_hdr_len(u) : 0;
}

uint32_t
tun_inner_floor(int af)
{
	return af == AF_INET6_RT ? 1280 : 576;
}

// Lowers a tunnel's path MTU after a too-big report. dst is the tunnel's far end, q the start of
// the quoted outer packet and mtu the reported size, zero if none was given. Whatever does not fit
// is ignored without an error.
void
tun_too_big(const tun_kind *k, rtb *t, const uint8_t *dst, const uint8_t *q, uint32_t qlen,
    uint32_t mtu)
{
	if (!*k->pmtu_knob || t == nullptr || q == nullptr || qlen < 20)
		return;
	if_tunnel *x = if_tunnel_find(t, dst, 32);
	if (x == nullptr || x->it_route == nullptr ||
	    (x->it_route->rt_nh != nullptr && x->it_route->rt_nh->rnh_type == RNH_LOCAL))
		return;
	// The tracker is shared by all units to this far end, so a single unit with this option, if it
	// is not the tracked interface itself, keeps the MTU unchanged for the others too.
	for (if_tunnel_cookie *c = x->it_cookies; c != nullptr; c = c->tc_next)
		if ((c->tc_options & IF_TUNNEL_OPT_NO_PMTU) && c->tc_owner != nullptr &&
		    c->tc_owner->ifl_index != x->it_ifl_index)
			return;
	// Only a packet this tunnel could have sent lowers its MTU, and
	// never below what its inner family needs.
	const uint32_t qhl = uint32_t(q[0] & 0xf) * 4;
	if (qhl < 20 || qlen < qhl)
		return;
	int inner;
	uint8_t proto = q[9];
	if (k == &gre_kind) {
		if (qlen < qhl + 4)
			return;
		// The GRE protocol type sits two bytes after the outer header. It decides the floor used
		// below, so a type other than IPv4 or IPv6 ends here.
		const uint16_t pt = be16_get(q + qhl + 2);
		if (pt != 0x0800 && pt != 0x86DD)
			return;
		inner = pt == 0x86DD ? AF_INET6_RT : AF_INET_RT;
	} else {
		if (proto != 4 && proto != 41)
			return;
		inner = proto == 41 ? AF_INET6_RT : AF_INET_RT;
		// IPv6 inside IPv4 is compared as protocol 4 as well, because outer_of reports one
		// protocol for a unit whatever it carries. The quote is const, so the change is made in a
		// copy.
		proto = 4;
	}
	uint8_t quoted[20];
	memcpy(quoted, q, 20);
	quoted[9] = proto;
	if (!if_tunnel_quote_matches(x, quoted, 20, outer_of))
		return;
	// A report without a size asks next_mtu for the step from the current path MTU. If that gives
	// nothing either, there is no value to set.
	if (mtu == 0 && if_tunnel_ip4 != nullptr && x->it_pmtu != IF_TUNNEL_NO_MTU)
		mtu = uint32_t(if_tunnel_ip4->next_mtu(int(x->it_pmtu), 1));
	if (mtu == 0)
		return;
	// The floor is the larger of the inner family's and the kind's. For a kind with a minimum
	// below 576, a report of 400 counts as 576 for inner IPv4 and as 1280 for inner IPv6.
	uint32_t floor = tun_inner_floor(inner);
	if (floor < k->min_mtu)
		floor = k->min_mtu;
	if (mtu < floor)
		mtu = floor;
	// Said only when the MTU came down: a report at or above it changes
	// nothing.
	if (if_tunnel_pmtu(x->it_route, mtu))
		kern_log(LOG_NOTICE, "MTU for %u.%u.%u.%u reduced to %d\n", dst[0], dst[1], dst[2],
		    dst[3], int(mtu));
}

// The key is the template's source and destination with the protocol behind them, the layout
// tun_decaps_lookup builds from an arriving packet. The two must change together.
int
tun_decaps_route(tun_unit *u, uint8_t proto, int slot, int (*output)(rnh *, mbuf *, int))
{
	uint8_t key[12] = {};
	memcpy(key, u->enc.ip + 12, 8);
	key[8] = proto;
	return tun_decaps_route_key(u, 72, key, slot, output);
}

// A route that moves to a new key keeps the next hop it had, so the index published by tun_linfo
// stays the same. On failure only a next hop made in this call is released; an old one still
// serves the old route.
int
tun_decaps_route_key(tun_unit *u, uint16_t bits, const uint8_t *key, int slot,
    int (*output)(rnh *, mbuf *, int))
{
	rt *old = u->decap[slot];
	rnh *nh = old != nullptr ? old->rt_nh : nullptr;
	const bool fresh = nh == nullptr;
	if (fresh && (nh = tun_rnh_new(u, output)) == nullptr)
		return ENOMEM;
	int e = tun_route_add(u, bits, key, 0, nh, &u->decap[slot]);
	if (e > 0 && fresh)
		tun_rnh_release(u, nh);
	return e;
}

// Entry for arriving tunnel packets, consuming m in every case. A match hands the packet to the
// next hop's output, which was set by tun_rnh_new; misses must point to a counter.
void
tun_input(mbuf *m, int hlen, uint32_t *misses)
{
	if (m->len < 20 && (m = m_pullup(m, 20)) == nullptr)
		return;
	rt *r = tun_decaps_lookup(m, mtod<const uint8_t *>(m)[9]);
	if (r == nullptr) {
		// No tunnel of these outer addresses: raw sockets may want it.
		(*misses)++;
		if (if_tunnel_ip4 != nullptr && if_tunnel_ip4->raw_input != nullptr)
			if_tunnel_ip4->raw_input(m, hlen);
		else
			m_freem(m);
		return;
	}
	rnh *nh = r->rt_nh;
	nh->rnh_packets++;
	nh->rnh_bytes += uint32_t(m_pkthdr(m).len);
	(void)nh->rnh_output(nh, m, 1);
}

// An existing family decides the address family, and the request only does so when there is none.
// Either may be null, but not both. ISO is accepted only from callers that pass iso.
int
tun_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra, bool iso)
{
	if (out != nullptr)
		*out = nullptr;
	const auto *r = static_cast<const iff_req *>(rq);
	if ((r == nullptr && f == nullptr) || l == nullptr)
		return EINVAL;
	const uint8_t af = f != nullptr ? f->iff_af : r->af;
	if (af != AF_INET_RT && af != AF_INET6_RT && af != AF_TAG_RT && !(iso && af == AF_ISO_RT))
		return EPROTONOSUPPORT;
	return iff_binding_dispatch(IFF_LINK_TUNNEL, l, f, op, rq, out, extra);
}

int
tun_iffconfig_inet(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra)
{
	const auto *r = static_cast<const iff_req *>(rq);
	// With neither a family nor a request this is 0, which is refused below like any other family
	// that is not IPv4.
	const uint8_t af = f != nullptr ? f->iff_af : r != nullptr ? r->af : 0;
	if (af != AF_INET_RT) {
		if (out != nullptr)
			*out = nullptr;
		return EPROTONOSUPPORT;
	}
	return tun_iffconfig(l, f, op, rq, out, extra, false);
}

// Fills in a device the caller provides and returns it, or null if the attach fails. The names and
// handlers are set before ifd_attach, so the device is complete when it is registered.
ifd *
tun_soft_attach(ifd *d, const char *name, uint16_t index,
    int (*iflconfig)(ifd *, ifl *, int, const void *, ifl **),
    int (*iffconfig)(ifl *, iff *, int, const void *, iff **, void *))
{
	strlcpy(d->ifd_name, name, sizeof d->ifd_name);
	d->ifd_index = index;
	d->ifd_type = 131;
	d->ifd_fpc = 255;
	d->ifd_media[2] = 255;
	d->ifd_m.iflconfig = iflconfig;
	d->ifd_m.iffconfig = iffconfig;
	d->ifd_m.linfo = tun_linfo;
	return ifd_attach(d) == 0 ? d : nullptr;
}

int
tun_ifoutput(const tun_kind *k, ifl *l, mbuf *m,
    void (*fin)(tun_unit *u, mbuf *m, uint8_t *ip, void *arg), void *arg)
{
	tun_unit *u = tun_unit_of(l, k);
	if (u == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	return tun_output(u, m, fin, arg);
}

// Writes what is published about the unit and returns its length. With a null buffer the same
// steps only add up the size, so a caller can ask for the length first.
int
tun_linfo(ifl *l, void *buf, int)
{
	if (!if_tunnel_ifl_is_tunnel(l))
		return 0;
	tun_unit *u = tun_of(l);
	const bool pim = u->kind == &pime_kind, mt = u->kind == &mt_kind;
	if (u->kind != &gre_kind && u->kind != &ipip_kind && !pim && !mt)
		return 0;
	// The cookies' indexes, then (GRE, PIM) the decapsulation next hops':
	// what a replica reads back to take the same indexes.
	if_obj_entry e[4];
	uint32_t n = if_tunnel_iflinfo(1, l, reinterpret_cast<uint8_t *>(e), 0);
	if (u->kind == &gre_kind || (pim && u->decaps)) {
		// Slot 0 holds the route for whole packets and slot 2 the one for fragments; a PIM unit
		// publishes only the first.
		const rt *whole = u->decap[0], *frag = pim ? nullptr : u->decap[2];
		if (whole != nullptr && whole->rt_nh != nullptr)
			e[n++] = {4, 3, whole->rt_nh->rnh_index};
		if (frag != nullptr && frag->rt_nh != nullptr)
			e[n++] = {4, 4, frag->rt_nh->rnh_index};
	}
	if (mt && u->decap_nh != nullptr)
		e[n++] = {4, 3, u->decap_nh->rnh_index};
	if_info area = {static_cast<uint8_t *>(buf), 0, IFINFO_EMPTY};
	if_info *a = buf != nullptr ? &area : nullptr;
	uint32_t len = if_info_obj_index(a, n, e, 0);
	// PIM and multicast-tunnel units have no options of their own to
	// publish.
	if (pim || mt)
		return int(len);
	// The running length is also the offset of the next piece, so each call has to add exactly
	// what it wrote.
	len += uint32_t(if_tunnel_get_tlv_info(&u->t.cookie, a, len));
	if (u->kind == &gre_kind)
		len += uint32_t(gre_tunnel_get_tlv_info(l, a, len));
	return int(len);
}

// Writes the copy-TOS setting in the form gre_ifl_process_tos_tlv_config reads: type and length in
// two host-order bytes each, then the four-byte value. The length of 8 counts the header, and is
// returned even when there is no buffer.
int
gre_tunnel_get_tlv_info(ifl *l, if_info *b, uint32_t offset)
{
	if (b != nullptr) {
		const uint16_t type = IFTLV_TYPE_COPY_TOS_TO_OUTER_IPHDR, tlen = 8;
		uint8_t *p = b->data + offset;
		memcpy(p, &type, 2);
		memcpy(p + 2, &tlen, 2);
		memcpy(p + 4, &tun_of(l)->copy_tos, 4);
	}
	return 8;
}

int
tun_modevent(const char *module, int event, void (*init)(void *))
{
	switch (event) {
	case MOD_LOAD:
		init(nullptr);
		return 0;
	case MOD_UNLOAD:
		printf("%s module unload - not possible for this module type\n", module);
		return EINVAL;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
