// An IRB unit's binding to a VPLS table and what follows from it: the IRB
// index its layer-2 units record, its MTU and its link state.

#include "netvpls/if_irb_var.h"

#include "net/if_pointchange.h"
#include "net/if_stp.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Keeps an IRB unit, the routed side of a VPLS table, in step with that table's layer-2 units.
// irb_set_new_rtid moves the table's back reference, then irb_l2_rtb_idx_index_op re-marks the
// units and recomputes; irb_vpls_ifl_record handles a single unit joining (op 1) or leaving (op
// 3). The recomputations walk the units with callbacks that gather one answer through arg, such as
// the smallest MTU or whether a usable unit exists. They find the table through iu_rtb_index, so
// that field must be set before they run.
uint32_t
media_mtu(const ifd *d)
{
	uint32_t mtu = 0;
	if (d->ifd_media_rec != nullptr)
		memcpy(&mtu, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, 4);
	return mtu;
}

uint32_t
link_header_len(const ifd *d)
{
	// The Ethernet record's header length wins over the one in the media record; with neither
	// record the length counts as 0.
	if (d->ifd_ether != nullptr)
		return d->ifd_ether->ed_hdrlen;
	return d->ifd_media_rec != nullptr ? static_cast<const uint8_t *>(d->ifd_media_rec)[14] : 0;
}

bool
mtu_exempt(const ifl *l2)
{
	return l2->ifl_ifd->ifd_encaps == IRB_ENCAPS_LSI || l2->ifl_ifd->ifd_encaps == IRB_ENCAPS_VT;
}

bool
ifd_is_down(const ifd *d)
{
	return (d->ifd_devflags & (IFD_DOWN | IFD_HARDDOWN)) != 0;
}

void
set_l2_irb_index(uint16_t table_index, uint32_t irb_iflidx)
{
	(void)vpls_walk_rt_inst_ifls(table_index, VPLS_WALK_CE | VPLS_WALK_OTHERS,
	    irb_update_l2_ifl_irb_index_cb, &irb_iflidx);
}

} // namespace

ifl *
irb_vrtb_irb_ifl(const vrtb *t)
{
	return t != nullptr ? irb_ifl_by_index(t->vrtb_irb_iflidx) : nullptr;
}

int
irb_unit_any_l2(const ifl *irb, ifl **out)
{
	*out = nullptr;
	// ENOENT covers an unbound unit, a table that no longer exists and a table without a unit able
	// to send; *out is null in each case.
	const irb_unit *u = irb_unit_get(irb);
	if (u == nullptr || u->iu_rtb_index == IRB_RTB_NONE || vrtb_find(u->iu_rtb_index) == nullptr)
		return ENOENT;
	(void)vpls_walk_rt_inst_ifls(u->iu_rtb_index, VPLS_WALK_CE | VPLS_WALK_OTHERS,
	    irb_vpls_walk_ifls_underlying_l2_ifl_cb, out);
	return *out != nullptr ? 0 : ENOENT;
}

bool
stp_is_state_up(const vpls_iff_aux *aux)
{
	if (aux == nullptr)
		return false;
	// A unit with no STP index, or whose index has no state record, counts as up: only a known
	// state other than forwarding holds it back.
	const stp_forw_state *s = aux->viff_stp_index != 0 ? stp_by_index(aux->viff_stp_index)
	    : nullptr;
	return s == nullptr || s->state == STP_FORWARDING;
}

// ----- walk callbacks

int
irb_update_l2_ifl_irb_index_cb(ifl *l2, void *arg)
{
	l2->ifl_irb_iflidx = *static_cast<const uint32_t *>(arg);
	return 0;
}

// arg: bool set when a usable unit is found (the walk stops there).
int
irb_vpls_walk_ifls_state_cb(ifl *l2, void *arg)
{
	// One usable unit settles the answer, so the walk goes on only past unusable ones.
	if (!irb_l2ifl_usable(l2))
		return 0;
	*static_cast<bool *>(arg) = true;
	return 1;
}

// arg: the smallest layer-3 MTU so far (0: none yet).
int
irb_vpls_walk_ifls_mtu_cb(ifl *l2, void *arg)
{
	// LSI and VT units put no limit on the MTU. If a table holds nothing else, the minimum stays 0
	// and irb_recompute_link_mtu uses its default.
	if (mtu_exempt(l2))
		return 0;
	auto *min = static_cast<uint32_t *>(arg);
	uint32_t mtu = irb_get_l2ifl_l3mtu(l2);
	if (*min == 0 || mtu < *min)
		*min = mtu;
	return 0;
}

// arg: the first unit able to send (the walk stops there).
int
irb_vpls_walk_ifls_underlying_l2_ifl_cb(ifl *l2, void *arg)
{
	const ifd *d = l2->ifl_ifd;
	// Only the device is tested here, not the unit's own down flags, so this is a different test
	// from irb_l2ifl_usable.
	if (d == nullptr || d->ifd_m.output == nullptr || ifd_is_down(d))
		return 0;
	*static_cast<ifl **>(arg) = l2;
	return 1;
}

// ----- state

bool
irb_l2ifl_usable(const ifl *l2)
{
	return l2 != nullptr && !(l2->ifl_flags & IRB_IFL_DOWN_BITS) && l2->ifl_ifd != nullptr &&
	    !ifd_is_down(l2->ifl_ifd);
}

void
irb_ifl_handle_state_change(ifl *l, uint32_t mask)
{
	// The unit's change is announced before its families hear of it. Their results are dropped, so
	// one family's error does not keep the rest from being told.
	ifl_change(l, mask);
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		if (f->iff_proc != nullptr && f->iff_proc->ifchange != nullptr)
			(void)f->iff_proc->ifchange(f, mask, 0);
}

void
irb_recompute_link_state(ifl *irb)
{
	irb_unit *u = irb_unit_get(irb);
	if (u == nullptr || (irb->ifl_flags & IRB_IFL_ADMINDOWN))
		return;
	// Without a table there is nothing to route into, so the unit is forced down, and the change
	// is announced even if it was down already.
	if (u->iu_rtb_index == IRB_RTB_NONE || vrtb_find(u->iu_rtb_index) == nullptr) {
		irb->ifl_flags |= IRB_IFL_HARDDOWN;
		irb_ifl_handle_state_change(irb, 1);
		return;
	}
	bool usable = false;
	(void)vpls_walk_rt_inst_ifls(u->iu_rtb_index, VPLS_WALK_CE | VPLS_WALK_OTHERS,
	    irb_vpls_walk_ifls_state_cb, &usable);
	bool was_down = irb->ifl_flags & IRB_IFL_HARDDOWN;
	// Returns when the flag already tells the truth, for example down with no usable unit (true ==
	// true), so that only real transitions are announced.
	if (was_down == !usable)
		return;
	irb->ifl_flags = usable ? irb->ifl_flags & ~IRB_IFL_HARDDOWN
	    : irb->ifl_flags | IRB_IFL_HARDDOWN;
	irb_ifl_handle_state_change(irb, 1);
}

void
irb_update_ifl_state(ifl *irb, ifl *l2, int op)
{
	if (op == 1) {
		// A joining unit that is usable is enough by itself to lift the hard-down flag, so no walk
		// is needed.
		if (irb_l2ifl_usable(l2) && (irb->ifl_flags & IRB_IFL_DOWN_BITS) &&
		    (irb->ifl_flags & IRB_IFL_HARDDOWN)) {
			irb->ifl_flags &= ~IRB_IFL_HARDDOWN;
			irb_ifl_handle_state_change(irb, 1);
		}
	} else if (op == 3 && !(irb->ifl_flags & IRB_IFL_DOWN_BITS)) {
		// A departure can only take the unit down, so this matters only while it is up; the walk
		// finds out whether another usable unit remains.
		irb_recompute_link_state(irb);
	}
}

// ----- MTU

uint32_t
irb_get_l2ifl_l3mtu(const ifl *l2)
{
	const ifd *d = l2->ifl_ifd;
	uint32_t mtu = media_mtu(d), hdr = link_header_len(d);
	// A media MTU of 1514 with a 14-byte header leaves 1500. An MTU no larger than the header
	// gives 0 rather than wrapping around.
	return mtu > hdr ? mtu - hdr : 0;
}

void
irb_recompute_link_mtu(ifl *irb)
{
	irb_unit *u = irb_unit_get(irb);
	if (u == nullptr)
		return;
	uint32_t mtu = 0;
	if (u->iu_rtb_index != IRB_RTB_NONE)
		(void)vpls_walk_rt_inst_ifls(u->iu_rtb_index, VPLS_WALK_CE | VPLS_WALK_OTHERS,
		    irb_vpls_walk_ifls_mtu_cb, &mtu);
	if (mtu == 0)
		mtu = IRB_IFD_MTU;
	irb->ifl_mtu = mtu;
	ifl_change(irb, 8);
	for (iff *f = irb->ifl_families; f != nullptr; f = f->iff_next) {
		// A family's configured MTU can lower the link's value but not raise it. With a link MTU
		// of 1500, a wish of 1400 gives 1400 and one of 9000 gives 1500; ISO gets 3 less, 1397 or
		// 1497.
		uint32_t want = irb_unit_fam_mtu(u, f->iff_af);
		uint32_t m = want != 0 && want < mtu ? want : mtu;
		f->iff_mtu = f->iff_af == IRB_AF_ISO ? m - 3 : m;
		iff_change(f);
	}
}

void
irb_update_ifl_mtu(ifl *irb, ifl *l2, int op)
{
	if (mtu_exempt(l2))
		return;
	// A departure matters only if the unit could have set the minimum. At an IRB MTU of 1500,
	// losing a 9000 unit changes nothing, while losing a 1500 unit calls for a new walk.
	if (op == 1 || (op == 3 && irb->ifl_mtu >= irb_get_l2ifl_l3mtu(l2)))
		irb_recompute_link_mtu(irb);
}

// ----- binding

int
irb_l2_rtb_idx_index_op(ifl *irb, uint16_t table_index)
{
	irb_unit *u = irb_unit_get(irb);
	if (u == nullptr)
		return EINVAL;
	uint16_t old = u->iu_rtb_index;
	if (old == table_index)
		return 0;
	// Checked before anything is touched, so an unknown table leaves the old binding whole.
	if (table_index != IRB_RTB_NONE && vrtb_find(table_index) == nullptr)
		return EINVAL;
	if (old != IRB_RTB_NONE) {
		irb_mac_remove_rtb(old);
		// The old instance's layer-2 units no longer carry this unit.
		if (vrtb_find(old) != nullptr)
			set_l2_irb_index(old, 0);
		else if (irb_kernel_debug)
			kern_log(LOG_DEBUG,
			    "%s: Found no VPLS route table(%d), while cleanup of IRB ifl(%d)",
			    "irb_l2_rtb_idx_index_op", old, int(irb->ifl_index));
	}
	// From here the recomputations below see the new table; the cleanup above worked on the saved
	// old index.
	u->iu_rtb_index = table_index;
	if (table_index == IRB_RTB_NONE) {
		irb_recompute_link_mtu(irb);
		irb_recompute_link_state(irb);
		return 0;
	}
	set_l2_irb_index(table_index, irb->ifl_index);
	// The engines learn the unit's destination filters for its new table.
	if (irb_dest_filters_propagate(irb, 1) != 0)
		kern_log(LOG_ERR, "%s: destination filters not published for table %d\n",
		    u->iu_name, int(table_index));
	irb_recompute_link_mtu(irb);
	if ((irb->ifl_flags & (IRB_IFL_HARDDOWN | IRB_IFL_ADMINDOWN)) == IRB_IFL_HARDDOWN)
		irb_recompute_link_state(irb);
	return 0;
}

int
irb_set_new_rtid(ifl *irb, uint16_t table_index)
{
	irb_unit *u = irb_unit_get(irb);
	if (u == nullptr)
		return EINVAL;
	if (u->iu_rtb_index == table_index)
		return EEXIST;
	vrtb *nt = nullptr;
	if (table_index != IRB_RTB_NONE) {
		nt = vrtb_find(table_index);
		if (nt == nullptr)
			return ENOENT;
	}
	// The old table may be gone already, in which case there is no back reference to clear.
	if (vrtb *ot = u->iu_rtb_index != IRB_RTB_NONE ? vrtb_find(u->iu_rtb_index) : nullptr)
		ot->vrtb_irb_iflidx = 0;
	if (nt != nullptr)
		nt->vrtb_irb_iflidx = irb->ifl_index;
	// Must come before the index operation, which overwrites iu_rtb_index, the old table's number
	// passed here.
	if_pfe_irb_mnh_move(irb, u->iu_rtb_index, table_index);
	return irb_l2_rtb_idx_index_op(irb, table_index);
}

void
irb_vpls_ifl_record(vrtb *t, iff *f, int op, void *)
{
	if (t == nullptr || f == nullptr || f->iff_ifl == nullptr || t->vrtb_irb_iflidx == 0)
		return;
	ifl *irb = irb_vrtb_irb_ifl(t);
	// The table names an IRB unit that no longer exists, so the stale index is cleared and later
	// calls return early.
	if (irb == nullptr) {
		t->vrtb_irb_iflidx = 0;
		return;
	}
	if (op != 1 && op != 3)
		return;
	ifl *l2 = f->iff_ifl;
	vpls_iff_aux *aux = vpls_iff_aux_get(l2->ifl_index);
	// Down processing runs while the leaving unit still carries its IRB index; for a joining unit
	// the index is recorded before up processing starts.
	if (op == 3 && aux != nullptr)
		irb_process_l2ifl_down(aux, 0);
	l2->ifl_irb_iflidx = op == 1 ? irb->ifl_index : 0;
	irb_report_membership_change(irb, 0);
	if (op == 1 && aux != nullptr && stp_is_state_up(aux))
		irb_process_l2ifl_up(aux);
	irb_update_ifl_mtu(irb, l2, op);
	irb_update_ifl_state(irb, l2, op);
}

} // namespace kernel
