// Unit channels and their scheduler groups (see if_pfe_chan_unit.h).

#include "netpfe/if/if_pfe_chan_unit.h"

#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The map is a byte array, so the word is copied out with memcpy instead of read through a cast
// pointer, which could break alignment and aliasing rules. Callers compare the result with 0 only:
// a single taken channel among the 16 is enough to make the group unavailable.
uint16_t
group_word(const ifc_group_table &t, uint32_t g)
{
	uint16_t w;
	memcpy(&w, t.map + 2 * g, sizeof(w));
	return w;
}

void
set_group_word(const ifc_group_table &t, uint32_t g, uint16_t w)
{
	memcpy(t.map + 2 * g, &w, sizeof(w));
}

// Slot s owns unit bits 16s to 16s + 15, which are bytes 2s and 2s + 1 of the unit map: slot 2
// covers units 32 to 47 in bytes 4 and 5.
bool
slot_clear(const uint8_t *bits, uint32_t slot)
{
	return bits[2 * slot] == 0 && bits[2 * slot + 1] == 0;
}

// The unit channel a master chose, taken in the unit map.
int
take_replicated(ifd *d, ifc *r, uint32_t n, uint32_t *unit, uint8_t *grp,
    const ifc_unit_texts &tx)
{
	if (int e = if_pfe_queued_ifl_rep_info(unit, grp))
		return e;
	if (*grp == IFC_NO_GROUP)
		return ENOMEM;
	// Both refusals come before the bit is taken, so the caller has nothing to give back when this
	// function fails.
	if (*unit >= n) {
		kern_log(LOG_ERR, tx.slot_limit, d->ifd_name, int(*unit));
		return EINVAL;
	}
	return if_pfe_set_bindex(r->ifc_unit_bitstr, n, *unit);
}

// A replica's group for slot s, checked against the slot's and the map's.
int
check_replicated_group(ifd *d, const ifc_group &slot, const ifc_group_table &t, uint32_t u,
    uint8_t grp, const ifc_unit_texts &tx)
{
	// A slot without a group is about to take the master's, so that group must exist in this map
	// and have all 16 channels free. A slot that already has one must have the same group as the
	// master, since all units of a slot share it.
	if (slot.grp == IFC_NO_GROUP) {
		if (grp >= t.ngroups) {
			kern_log(LOG_ERR, tx.bad_group, tx.fn, d->ifd_name, int(grp), int(u));
			return EINVAL;
		}
		if (group_word(t, grp) != 0) {
			kern_log(LOG_ERR, tx.group_in_use, tx.fn, d->ifd_name, int(grp), int(u));
			return EINVAL;
		}
		return 0;
	}
	if (slot.grp != grp) {
		if (tx.differs_old_first)
			kern_log(LOG_ERR, tx.group_differs, tx.fn, d->ifd_name, int(slot.grp),
			    int(grp), int(u));
		else
			kern_log(LOG_ERR, tx.group_differs, tx.fn, d->ifd_name, int(grp), int(u),
			    int(slot.grp));
		return EINVAL;
	}
	return 0;
}

// No group left for a new slot.
int
no_group(ifd *d, const ifc_group_table &t, const ifc_unit_texts &tx)
{
	uint32_t count = if_pfe_get_set_bits_count(t.map, t.nbits);
	// Without a channel counter there is nothing to compare the map with, so running out is
	// plainly ENOSPC and the bit count only goes to the log.
	if (t.in_use == nullptr) {
		kern_log(LOG_ERR, "%s: IFD %s: Failed to get channel for queued DLCI - tot_channels_alloc %d\n",
		    tx.fn, d->ifd_name, int(count));
		return ENOSPC;
	}
	kern_log(LOG_CRIT, "%s(%s) Failed to get channel for queued DLCI\n", tx.fn, d->ifd_name);
	kern_log(LOG_DEBUG, "%s(%s) count:%u, num_channels_in_use (%u)\n", tx.fn, d->ifd_name,
	    count, unsigned(*t.in_use));
	return count >= *t.in_use ? ENOSPC : ENOMEM;
}

int
ifc_unit_add(ifd *d, ifc *r, const ifc_group_table &t, uint32_t n, uint32_t *unit,
    const ifc_unit_texts &tx)
{
	uint32_t u = 0;
	uint8_t grp = IFC_NO_GROUP;
	const bool replica = pfe_replicated();
	if (replica) {
		if (int e = take_replicated(d, r, n, &u, &grp, tx))
			return e;
	} else {
		int b;
		if (if_pfe_get_bindex(r->ifc_unit_bitstr, n, &b) != 0) {
			if (r->ifc_units >= n) {
				kern_log(LOG_ERR, "%s:No more channels available on ifd %s\n", tx.fn,
				    d->ifd_name);
				return ENOSPC;
			}
			// Fewer counted than the map holds: released, not yet cleared.
			kern_log(LOG_ERR, "%s %s : %s\n", tx.fn, d->ifd_name, "no clear unit channel");
			return EPERM;
		}
		u = uint32_t(b);
	}
	// Every refusal from here gives the unit bit back.
	auto refuse = [&](int e) {
		(void)if_pfe_del_bindex(r->ifc_unit_bitstr, n, u, 1);
		return e;
	};
	// A unit channel's slot is its number divided by 16: unit 37 falls in slot 2. With 48 slots
	// the last usable unit channel is 767, whatever n allows.
	uint32_t s = u / 16;
	if (s >= IFC_GROUP_SLOTS) {
		kern_log(LOG_ERR, tx.slot_limit, d->ifd_name, int(u));
		return refuse(EINVAL);
	}
	ifc_group &slot = r->ifc_groups[s];
	if (replica)
		if (int e = check_replicated_group(d, slot, t, u, grp, tx))
			return refuse(e);
	// Only the first unit of a slot needs a group; later units find slot.grp set and share it.
	if (slot.grp == IFC_NO_GROUP) {
		uint32_t g = grp;
		if (!replica) {
			g = 0;
			// First fit: the lowest group whose word is entirely 0. A group with even one channel
			// taken is passed over, because the whole word is claimed below.
			while (g < t.ngroups && group_word(t, g) != 0)
				g++;
			if (g >= t.ngroups)
				return refuse(no_group(d, t, tx));
		}
		// Nothing after this point can fail, so the group, the counters and the caller's unit
		// change together. The root's counter is in channels, hence 16 for one group even though
		// only one unit uses it yet.
		set_group_word(t, g, 0xFFFF);
		slot.grp = uint8_t(g);
		if (t.in_use != nullptr)
			*t.in_use = uint16_t(*t.in_use + 16);
	}
	r->ifc_units++;
	slot.units++;
	*unit = u;
	return 0;
}

int
ifc_unit_clear(ifd *d, ifc *r, const ifc_group_table &t, uint32_t n, uint32_t unit)
{
	// The last argument 1 clears the bit, where the release passes 0 and leaves it set.
	int e = if_pfe_del_bindex(r->ifc_unit_bitstr, n, unit, 1);
	if (e == ENOENT && if_pfe_traced(d))
		kern_log(LOG_CRIT, "%s: no such index vlan/dlci delete %d\n", d->ifd_name, int(unit));
	ifc_group &slot = r->ifc_groups[unit / 16];
	// The group goes back only when this call cleared the slot's last bit. With units 32 and 33
	// taken, clearing 32 leaves byte 4 non-zero and the group stays; clearing 33 then frees it.
	// The channel counter is not touched here, as the release lowers it.
	if (e == 0 && slot.grp != IFC_NO_GROUP && slot_clear(r->ifc_unit_bitstr, unit / 16)) {
		if (slot.grp < t.ngroups)
			set_group_word(t, slot.grp, 0);
		slot.grp = IFC_NO_GROUP;
	}
	return e;
}

int
ifc_unit_release(ifd *d, ifc *r, const ifc_group_table &t, uint32_t n, uint32_t unit)
{
	int e = if_pfe_del_bindex(r->ifc_unit_bitstr, n, unit, 0);
	if (e != 0) {
		if (if_pfe_traced(d))
			kern_log(LOG_CRIT, "%s: no such index vlan/dlci delete %d\n", d->ifd_name,
			    int(unit));
		return e;
	}
	// Both unit counters stop at 0 instead of wrapping. When the slot's count drops from 1 to 0
	// its 16 channels leave the root's counter, for example 32 becomes 16, while the group word
	// stays 0xFFFF until the clear.
	if (r->ifc_units > 0)
		r->ifc_units--;
	ifc_group &slot = r->ifc_groups[unit / 16];
	if (slot.units > 0 && --slot.units == 0 && t.in_use != nullptr) {
		if (*t.in_use >= 16)
			*t.in_use = uint16_t(*t.in_use - 16);
		else
			kern_log(LOG_ERR, "%s: number of channels in use is less than %u\n",
			    d->ifd_name, 16u);
	}
	return 0;
}

} // namespace

int
ifc_unit_op(ifd *d, ifc *r, const ifc_group_table &t, uint32_t n, int op, uint32_t *unit,
    const ifc_unit_texts &tx)
{
	// Allocation goes first because *unit is purely its output; the range check below applies to
	// ops that read it.
	if (op == IFC_CHAN_ALLOC)
		return ifc_unit_add(d, r, t, n, unit, tx);
	if (op != IFC_CHAN_CLEAR && op != IFC_CHAN_RELEASE) {
		kern_log(LOG_ERR, "%s: unknown op %u\n", "if_pfe_ifc_chan_op", unsigned(op));
		return 0;
	}
	// Both remaining ops index ifc_groups with unit / 16, so unit 768, which would be slot 48, has
	// to be refused here.
	if (*unit / 16 >= IFC_GROUP_SLOTS) {
		kern_log(LOG_ERR, tx.slot_limit, d->ifd_name, int(*unit));
		return EINVAL;
	}
	if (op == IFC_CHAN_CLEAR)
		return ifc_unit_clear(d, r, t, n, *unit);
	return ifc_unit_release(d, r, t, n, *unit);
}

} // namespace kernel
