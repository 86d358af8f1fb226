// The pair of lt units: each add looks for its peer and, when it is
// there, joins them (cookies and encapsulations exchanged, MACs of
// Ethernet units given out); a delete leaves the survivor peer down.

#include "net/lt/if_lt.h"

#include "net/if_pointchange.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Debug messages are off while this is null or points at zero.
const int *lt_vpls_debug;

namespace {

template <typename... A>
void
lt_debug(const char *fmt, A... a)
{
	if (lt_vpls_debug != nullptr && *lt_vpls_debug != 0)
		kern_log(LOG_DEBUG, fmt, a...);
}

constexpr uint32_t CHANGE_FLAGS = 0x1, CHANGE_PEER = 0x2, CHANGE_MAC = 0x10;

lt_ifl *
peer_of(lt_ifl *u)
{
	ifl *l = lt_base(u);
	ifl *p = ifl_find(l->ifl_ifd, u->lt_peer_unit);
	return p != nullptr && p != l ? lt_of(p) : nullptr;
}

// A point-to-point Ethernet unit is down exactly while it has no MAC. Other encapsulations keep
// whatever their bit was.
void
down_bit(lt_ifl *u)
{
	ifl *l = lt_base(u);
	if (!lt_encaps_is_p2p_ether(l->ifl_encaps))
		return;
	if (lt_ifl_has_mac(u))
		l->ifl_flags &= ~LT_IFL_DOWN;
	else
		l->ifl_flags |= LT_IFL_DOWN;
}

void
peer_down_bit(lt_ifl *u, lt_ifl *other)
{
	ifl *l = lt_base(u);
	if (other == nullptr || (lt_base(other)->ifl_flags & LT_IFL_PEER_DOWN_CAUSES) != 0)
		l->ifl_flags |= LT_IFL_PEER_DOWN;
	else
		l->ifl_flags &= ~LT_IFL_PEER_DOWN;
}

void
report(lt_ifl *u)
{
	if (u->lt_change != 0) {
		ifl_change(lt_base(u), u->lt_change);
		u->lt_change = 0;
	}
}

} // namespace

// Recomputes the down and peer-down bits of one or both units and adds CHANGE_FLAGS for a side
// whose flags ended up different. Either unit may be null, and the other is then marked peer down.
// It only records the change; announcing it is left to the caller.
void
lt_ifl_update_flags(lt_ifl *a, lt_ifl *b, uint32_t *change_a, uint32_t *change_b)
{
	// Taken before any bit moves, so the comparison at the end sees the net effect of both steps.
	const uint32_t fa = a != nullptr ? lt_base(a)->ifl_flags : 0;
	const uint32_t fb = b != nullptr ? lt_base(b)->ifl_flags : 0;
	if (a != nullptr)
		down_bit(a);
	if (b != nullptr)
		down_bit(b);
	// Each side's peer-down bit follows the other's state once both
	// down bits are settled.
	if (a != nullptr)
		peer_down_bit(a, b);
	if (b != nullptr)
		peer_down_bit(b, a);
	if (a != nullptr && lt_base(a)->ifl_flags != fa && change_a != nullptr)
		*change_a |= CHANGE_FLAGS;
	if (b != nullptr && lt_base(b)->ifl_flags != fb && change_b != nullptr)
		*change_b |= CHANGE_FLAGS;
}

// op is 1 for an add, 2 for a state change and 3 for a delete. The peer's changes are announced
// here, while those of u stay in lt_change for the caller.
void
lt_ifl_peer_update(lt_ifl *u, int op)
{
	lt_ifl *p = peer_of(u);
	const char *fn = "lt_ifl_peer_update";
	ifl *l = lt_base(u);
	if (p == nullptr) {
		lt_ifl_update_flags(u, nullptr, &u->lt_change, nullptr);
		return;
	}
	ifl *pl = lt_base(p);
	switch (op) {
	case 1: {
		if (lt_encaps_is_p2p_ether(l->ifl_encaps) && !lt_ifl_has_mac(u)) {
			// A failed allocation does not stop the join: the unit stays without a MAC and
			// lt_ifl_update_flags marks it down. If the peer is in an instance whose family is not
			// there yet, lt_iff_peer_update tries again when that family is added.
			int e = lt_ifl_alloc_mac_addr(u, p);
			lt_debug(
			    e == 0 ? "%s: MAC allocated for ifl %s.%u err %d" :
				     "%s: MAC allocation failed for ifl %s.%u: err %d",
			    fn, l->ifl_ifd->ifd_name, l->ifl_unit, e);
		}
		if (lt_encaps_is_p2p_ether(pl->ifl_encaps) && !lt_ifl_has_mac(p)) {
			if (int e = lt_ifl_alloc_mac_addr(p, u)) {
				lt_debug("%s: MAC allocation failed for peer ifl %s.%u, err %d",
				    fn, pl->ifl_ifd->ifd_name, pl->ifl_unit, e);
			} else {
				p->lt_change |= CHANGE_MAC;
				lt_debug("%s: MAC allocated for peer ifl %s.%u", fn,
				    pl->ifl_ifd->ifd_name, pl->ifl_unit);
			}
		}
		// Each side sends with the cookie the other side receives on.
		u->t.cookie.tc_encap_cookie = p->t.cookie.tc_decap_cookie;
		p->t.cookie.tc_encap_cookie = u->t.cookie.tc_decap_cookie;
		u->lt_peer_encaps = pl->ifl_encaps;
		p->lt_peer_encaps = l->ifl_encaps;
		p->lt_change |= CHANGE_PEER;
		lt_ifl_update_flags(u, p, &u->lt_change, &p->lt_change);
		report(p);
		// Done last, since these next hops depend on the cookie and encapsulation just set.
		for (iff *f = pl->ifl_families; f != nullptr; f = f->iff_next)
			lt_iff_nh_change(f);
		break;
	}
	case 2: {
		uint32_t before = pl->ifl_flags;
		lt_ifl_update_flags(u, p, &u->lt_change, &p->lt_change);
		if (pl->ifl_flags != before)
			report(p);
		break;
	}
	case 3:
		p->t.cookie.tc_encap_cookie = 0;
		p->lt_change |= CHANGE_PEER;
		// A release reads the other unit's encapsulation and, for an instance, its family, so both
		// units must still be intact here.
		if (lt_encaps_is_p2p_ether(l->ifl_encaps))
			lt_ifl_free_mac_addr(u, p);
		if (lt_encaps_is_p2p_ether(pl->ifl_encaps))
			lt_ifl_free_mac_addr(p, u);
		// Passing no peer marks the survivor peer down; the flags of u are left alone as it is
		// going away.
		lt_ifl_update_flags(p, nullptr, &p->lt_change, nullptr);
		report(p);
		break;
	default:
		break;
	}
}

void
lt_ifl_ccc_status_change(lt_ifl *u, bool down)
{
	ifl *l = lt_base(u);
	if (down)
		l->ifl_flags |= LT_IFL_CCC_DOWN;
	else
		l->ifl_flags &= ~LT_IFL_CCC_DOWN;
	lt_ifl_peer_update(u, 2);
	// The flag change is announced unconditionally just below, so the recorded one is dropped to
	// avoid a second report.
	u->lt_change = 0;
	ifl_change(l, 1);
}

uint32_t
lt_set_mtu(lt_ifl *u, uint32_t mtu)
{
	ifl *l = lt_base(u);
	const uint32_t changed = l->ifl_mtu != mtu ? 0x8 : 0;
	// Stored before the loop because the families' ifchange handlers compute their own MTU from
	// it. They run even if the value is the same; only the returned bit 0x8 tells whether it
	// changed.
	l->ifl_mtu = mtu;
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		if (f->iff_proc != nullptr && f->iff_proc->ifchange != nullptr)
			(void)f->iff_proc->ifchange(f, 0, 0x8000);
	return changed;
}

} // namespace kernel
