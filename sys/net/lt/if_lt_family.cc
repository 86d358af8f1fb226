// What the families of an lt unit share whatever their protocol: the
// link overhead of the unit's encapsulation, the MTU it leaves them, and
// the protocol-down rule of a pair (an IPv4, ISO, IPv6 or MPLS family is
// down while the peer of the same encapsulation lacks that family).

#include "net/lt/if_lt.h"

#include "net/if_pointchange.h"
#include "net/rnh/rnh.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The peer is looked up on the unit's own device. A unit that names itself as peer counts as
// having none.
lt_ifl *
peer_unit(ifl *l)
{
	lt_ifl *u = lt_of(l);
	ifl *p = ifl_find(l->ifl_ifd, u->lt_peer_unit);
	return p != nullptr && p != l ? lt_of(p) : nullptr;
}

// The address bytes of a frame-relay unit: 2 with none.
int
dlci_len(ifl *l)
{
	// The first byte of the encapsulation data is the size of the structure stored there, which
	// tells a frame-relay record from a VLAN one or from none. A stored length outside 2 to 4 is
	// read as 2.
	const uint8_t *d = lt_of(l)->lt_encaps_data;
	if (d[0] != sizeof(lt_fr_encaps))
		return 2;
	const int n = d[1];
	return n >= 2 && n <= 4 ? n : 2;
}

bool
has_vlan(ifl *l)
{
	return lt_of(l)->lt_encaps_data[0] == sizeof(lt_vlan_encaps);
}

// A change is announced only if the flag really moved, so callers may set the same state
// repeatedly without causing notifications.
void
set_down(iff *f, bool down)
{
	const uint64_t old = f->iff_flags;
	if (down)
		f->iff_flags |= LT_IFF_PROTO_DOWN;
	else
		f->iff_flags &= ~LT_IFF_PROTO_DOWN;
	if (f->iff_flags != old)
		iff_change(f);
}

} // namespace

bool
lt_af_l3(uint8_t af)
{
	return af == LT_AF_INET || af == LT_AF_ISO || af == LT_AF_INET6 || af == LT_AF_MPLS;
}

// Worked values: IPv4 on FR_CISCO with a 2-byte address gives 4 + 2 = 6; MPLS on plain FR with 3
// address bytes gives 20 + 3 = 23, or 8 + 3 = 11 once its MTU is configured. Families and
// encapsulations not listed cost 0.
uint32_t
lt_iff_l2hdr_len(ifl *l, uint8_t af, uint64_t flags)
{
	const uint8_t e = l->ifl_encaps;
	const bool own_mtu = (flags & LT_IFF_MTU_CONFIGURED) != 0;
	if (lt_encaps_is_fr(e)) {
		const int n = dlci_len(l);
		const uint32_t cisco = e == LT_ENC_FR_CISCO ? 2 : 0;
		switch (af) {
		case LT_AF_INET:
		case LT_AF_INET6:
			return (n == 2 ? 4 : 6) + cisco;
		// ISO differs from IP at 3 address bytes: it still takes 4 where IP already takes 6.
		case LT_AF_ISO:
			return (n == 4 ? 6 : 4) + cisco;
		case LT_AF_MPLS:
			return uint32_t((own_mtu ? 8 : 20) + n);
		default:
			return 0;
		}
	}
	if (e == LT_ENC_ETHER || e == LT_ENC_VLAN) {
		const uint32_t tag = has_vlan(l) ? 4 : 0;
		switch (af) {
		case LT_AF_INET:
		case LT_AF_INET6:
			return 14 + tag;
		case LT_AF_ISO:
			return 17 + tag;
		case LT_AF_MPLS:
			return (own_mtu ? 14 : 26) + tag;
		default:
			return 0;
		}
	}
	return 0;
}

// Returns 1 if the family's MTU changed, so that the caller knows to announce it. The mtu argument
// counts only for a configured MTU; otherwise a unit MTU of 1500 with overhead 18 gives 1482, an
// overhead as large as the MTU gives 0 instead of wrapping, and LT_NO_MTU passes through
// unreduced.
int
lt_iff_config_mtu(ifl *l, iff *f, uint32_t mtu, uint32_t overhead)
{
	uint32_t v;
	if (f->iff_flags & LT_IFF_MTU_CONFIGURED)
		v = mtu;
	else if (l->ifl_mtu == LT_NO_MTU)
		v = LT_NO_MTU;
	else
		v = l->ifl_mtu > overhead ? l->ifl_mtu - overhead : 0;
	if (v == f->iff_mtu)
		return 0;
	f->iff_mtu = v;
	return 1;
}

// Only a delete (3) brings the family down; any other op clears the flag.
void
lt_iff_proto_down_flag_update(iff *f, int op)
{
	set_down(f, op == 3);
}

// Runs for a family added (1), changed or deleted (3) on one unit and adjusts both sides. A layer
// 3 family is matched with the same family of the peer; for any other family the op is applied to
// all the peer's families.
void
lt_iff_peer_update(iff *f, int op)
{
	ifl *l = f->iff_ifl;
	lt_ifl *p = peer_unit(l);
	if (lt_af_l3(f->iff_af)) {
		if (p != nullptr && lt_base(p)->ifl_encaps != l->ifl_encaps) {
			// Across encapsulations the engine translates: nothing
			// to match.
			set_down(f, false);
			return;
		}
		iff *pf = p != nullptr ? iff_find(lt_base(p), f->iff_af) : nullptr;
		if (pf != nullptr) {
			set_down(f, false);
			// On a delete this marks the peer's family down, as it is about to lose its match; on
			// an add it brings that family back up.
			lt_iff_proto_down_flag_update(pf, op);
		} else {
			set_down(f, true);
		}
		return;
	}
	set_down(f, false);
	if (p == nullptr)
		return;
	lt_ifl *u = lt_of(l);
	ifl *pl = lt_base(p);
	// An instance family is what a point-to-point Ethernet peer's MAC
	// offset is taken against: it comes and goes with the family.
	if ((f->iff_af == LT_AF_CCC || f->iff_af == LT_AF_VPLS) &&
	    lt_encaps_is_instance(l->ifl_encaps) && lt_encaps_is_p2p_ether(pl->ifl_encaps)) {
		// Both calls find the MAC pool through the instance family on u. A delete must therefore
		// get here while the family can still be found, or lt_ifl_free_mac_addr panics.
		if (op == 1 && !lt_ifl_has_mac(p)) {
			if (lt_ifl_alloc_mac_addr(p, u) == 0)
				p->lt_change |= 0x10;
		} else if (op == 3 && lt_ifl_has_mac(p)) {
			lt_ifl_free_mac_addr(p, u);
		}
		// The down bit of p is derived from whether it has a MAC, so this has to follow the
		// allocation or release.
		lt_ifl_update_flags(u, p, &u->lt_change, &p->lt_change);
		lt_ifl *both[2] = {u, p};
		for (lt_ifl *x : both)
			if (x->lt_change != 0) {
				ifl_change(lt_base(x), x->lt_change);
				// Cleared once announced, or the next report would repeat these changes.
				x->lt_change = 0;
			}
	}
	for (iff *o = pl->ifl_families; o != nullptr; o = o->iff_next)
		lt_iff_proto_down_flag_update(o, op);
}

void
lt_iff_nh_change(iff *f)
{
	const uint8_t e = f->iff_ifl->ifl_encaps;
	// Frame-relay units' other families keep no address next hops of
	// their own.
	if (lt_encaps_is_fr(e) && e != LT_ENC_FR_CCC && e != LT_ENC_FR_TCC && e != LT_ENC_FR_TCC2 &&
	    f->iff_af != LT_AF_INET && f->iff_af != LT_AF_ISO && f->iff_af != LT_AF_INET6)
		return;
	// lt_ifl_peer_update calls this for the peer's families after exchanging cookies and
	// encapsulations, so users of these next hops learn that the link data behind them changed.
	// Empty slots are skipped.
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		rnh *hops[4] = {a->ifa_local_nh, a->ifa_remote_nh, a->ifa_mcast_nh, a->ifa_nd_nh};
		for (rnh *nh : hops)
			if (nh != nullptr)
				rnh_change(nh);
	}
}

// Acts on change bit 0x8000, which lt_set_mtu passes after storing the unit's new MTU. A
// configured family MTU does not follow the unit.
int
lt_iff_module_ifchange(iff *f, uint32_t, uint32_t change)
{
	if ((change & 0x8000) == 0 || (f->iff_flags & LT_IFF_MTU_CONFIGURED) != 0)
		return 0;
	ifl *l = f->iff_ifl;
	if (lt_iff_config_mtu(l, f, f->iff_mtu, lt_iff_l2hdr_len(l, f->iff_af, f->iff_flags)))
		iff_change(f);
	return 0;
}

// Builds destination, source, optional tag and a zeroed type field: 6 + 6 + 2 = 14 bytes, or 18
// with a tag. Returns 0 and writes nothing if room is too small; a missing destination or source
// address is written as zeros.
int
lt_ether_hdr_build(uint8_t *buf, int room, ifl *l, const uint8_t *dst)
{
	lt_ifl *u = lt_of(l);
	const bool tag = has_vlan(l);
	const int n = tag ? 18 : 14;
	if (room < n)
		return 0;
	if (dst != nullptr)
		memcpy(buf, dst, 6);
	else
		memset(buf, 0, 6);
	if (lt_ifl_has_mac(u))
		memcpy(buf + 6, lt_ifl_mac(u), 6);
	else
		memset(buf + 6, 0, 6);
	int at = 12;
	if (tag) {
		lt_vlan_encaps v;
		memcpy(&v, u->lt_encaps_data, sizeof v);
		memcpy(buf + at, v.first_tpid, 2);
		memcpy(buf + at + 2, v.first_tag, 2);
		at += 4;
	}
	// The type stays zero here and is at offset 12 untagged, 16 tagged.
	buf[at] = 0;
	buf[at + 1] = 0;
	return n;
}

// Lays out two lt headers, the unit's own cookie and code first and the peer's second, followed by
// the frame-relay address bytes. With a 2-byte address the result is 4 + 4 + 2 = 10 bytes; 0 means
// the unit has no usable frame-relay record and out is untouched.
int
lt_fr_rewrite(ifl *l, uint8_t out[LT_FR_REWRITE_MAX])
{
	lt_ifl *u = lt_of(l);
	const uint8_t *d = u->lt_encaps_data;
	if (!lt_encaps_is_fr(l->ifl_encaps) || d[0] != sizeof(lt_fr_encaps) || d[1] < 2 || d[1] > 4)
		return 0;
	const uint16_t own = u->t.cookie.tc_decap_cookie, peer = u->t.cookie.tc_encap_cookie;
	const uint8_t head[2 * LT_HDR_LEN] = {uint8_t(own >> 8), uint8_t(own), LT_HDR_MARK,
	    lt_ifl_encaps_to_ucode_encaps(l->ifl_encaps), uint8_t(peer >> 8), uint8_t(peer),
	    LT_HDR_MARK, lt_ifl_encaps_to_ucode_encaps(u->lt_peer_encaps)};
	memcpy(out, head, sizeof head);
	memcpy(out + sizeof head, d + 2, d[1]);
	return int(sizeof head) + d[1];
}

} // namespace kernel
