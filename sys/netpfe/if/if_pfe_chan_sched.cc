// Unit channels of queued devices below a root controller: every logical
// unit of a device that schedules per unit takes a unit channel, and every
// slot of 16 unit channels takes a scheduler group of 16 global channel
// indexes from its root (one word of the root's channel map per group).
// Like channel indexes, a unit channel is released at the unit's delete
// and cleared only once the engines have seen it; the group goes back to
// the root when its slot's 16 unit bits are all clear.

#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_chan_unit.h"
#include "netpfe/if/pic_pfe_qpic.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_type_set.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFSTATE);

namespace {

constexpr char FN[] = "if_pfe_ifc_chan_op";

uint16_t
group_word(const if_pfe_ctlr_media *m, uint32_t g)
{
	uint16_t w;
	memcpy(&w, m->ctlr_chan_bitstr + 2 * g, sizeof(w));
	return w;
}

void
set_group_word(if_pfe_ctlr_media *m, uint32_t g, uint16_t w)
{
	memcpy(m->ctlr_chan_bitstr + 2 * g, &w, sizeof(w));
}

const ifc_unit_texts ctlr_texts = {FN,
    "if_pfe_ifc_chan_op: %s: exceeded the number of schedulable dlci/vlan %d\n",
    "%s: Replicate got bad group number on ifd=%s,grp = %d, bindex = %d\n",
    "%s: Replicate got bad group number on ifd=%s,grp = %d, bindex = %d, is in use\n",
    "%s: Replicate got bad group number on ifd=%s,grp = %d, bindex = %d, different from old grpnum=%d\n",
    false};

// The DLCI-0 group release (M_IFSTATE, freed by the ifstate layer).
struct dlci0_subs {
	rts_ifstate_substruct head;
	uint32_t root_index;
	uint32_t root_gen;
	uint8_t grp;
};

} // namespace

int
if_pfe_ctlr_chan_op(ifd *d, int op, uint32_t *unit)
{
	if (!pfe_type_in(d->ifd_type, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 66, 74, 85})) {
		kern_log(LOG_ERR, "%s: %s: Illegal port-type %d\n", FN, d->ifd_name,
		    int(d->ifd_type));
		return EINVAL;
	}
	ifd *root = if_pfe_get_root_ctlr(d);
	if_pfe_context *rc = if_pfe_ctx(root);
	if_pfe_ctlr_media *m = rc != nullptr ? rc->pc_ctlr : nullptr;
	if (m == nullptr) {
		kern_log(LOG_ERR, "%s: %s: can't find root ifd\n", FN, d->ifd_name);
		return ENOENT;
	}
	ifc *r = if_pfe_ifc_of(d);
	if (r == nullptr || r->ifc_unit_bitstr == nullptr) {
		kern_log(LOG_ERR, "%s: %s: ifc not defined\n", FN, d->ifd_name);
		return EINVAL;
	}
	uint32_t n = if_pfe_max_chan(d) + 1;
	const ifc_group_table t = {m->ctlr_chan_bitstr, IF_PFE_CTLR_GROUPS, IF_PFE_CTLR_CHANNELS,
	    &m->num_channels_in_use};
	return ifc_unit_op(d, r, t, n, op, unit, ctlr_texts);
}

int
if_pfe_ctlr_sched_dlci0_delete(ifd *d)
{
	ifd *root = if_pfe_get_root_ctlr(d);
	if_pfe_context *rc = if_pfe_ctx(root);
	ifc *r = if_pfe_ifc_of(d);
	if (rc == nullptr || rc->pc_ctlr == nullptr || r == nullptr) {
		kern_log(LOG_ERR, "%s: Can't find root ifd for ifd=%s\n", "if_pfe_ctlr_sched_dlci0_delete",
		    d->ifd_name);
		return ENOENT;
	}
	auto *s = static_cast<dlci0_subs *>(malloc(sizeof(dlci0_subs), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (s == nullptr)
		return ENOMEM;
	uint32_t unit = 0;
	if (int e = if_pfe_ctlr_chan_op(d, IFC_CHAN_RELEASE, &unit)) {
		free(s, M_IFSTATE);
		return e;
	}
	s->head.subtype = IF_PFE_SUBS_DLCI0;
	s->head.free_on_release = 1;
	s->head.rts_subs_op_done = if_pfe_ctlr_dlci0_op_done;
	s->root_index = root->ifd_index;
	s->root_gen = root->ifd_gen;
	s->grp = r->ifc_groups[0].grp;
	r->ifc_groups[0].grp = IFC_NO_GROUP;
	if (d->ifd_ifstate == nullptr) {
		// No peer was told of the device: the group is free at once.
		if_pfe_ctlr_dlci0_op_done(&s->head, IFS_OP_DEL, 0);
		free(s, M_IFSTATE);
		return 0;
	}
	ifd_change(d, 16);
	rts_ifstate_substruct_request(d->ifd_ifstate, &s->head, IFS_OP_DEL);
	return 0;
}

void
if_pfe_ctlr_sched_chans_invalidate(ifd *d, uint8_t grps[IF_PFE_CTLR_GROUPS])
{
	memset(grps, IFC_NO_GROUP, IF_PFE_CTLR_GROUPS);
	ifc *r = if_pfe_ifc_of(d);
	if (r == nullptr || r->ifc_unit_bitstr == nullptr || d->ifd_type == IFD_PORT_QE3)
		return;
	if_pfe_context *rc = if_pfe_ctx(if_pfe_get_root_ctlr(d));
	if_pfe_ctlr_media *m = rc != nullptr ? rc->pc_ctlr : nullptr;
	uint32_t units = 0;
	for (uint32_t i = 0; i < IFC_GROUP_SLOTS; i++) {
		ifc_group &g = r->ifc_groups[i];
		if (g.grp == IFC_NO_GROUP)
			continue;
		grps[i] = g.grp;
		units += g.units;
		if (g.units > 0 && m != nullptr && m->num_channels_in_use >= 16)
			m->num_channels_in_use = uint16_t(m->num_channels_in_use - 16);
		// The group now waits in the deletion, not in the device.
		g = {IFC_NO_GROUP, 0};
	}
	if (units > 1)
		kern_log(LOG_DEBUG, "%s: ifc total group count %d > 1 for ifd=%s\n",
		    "if_pfe_ctlr_sched_chans_invalidate", int(units), d->ifd_name);
}

int
if_pfe_ctlr_sched_chans_clear(ifd *root, const uint8_t *grps)
{
	if_pfe_context *rc = if_pfe_ctx(root);
	if (rc == nullptr || rc->pc_ctlr == nullptr) {
		kern_log(LOG_INFO, "%s: called with NULL root ifd!\n", "if_pfe_ctlr_sched_chans_clear");
		return ENOENT;
	}
	if (grps == nullptr)
		return ENOENT;
	for (uint32_t i = 0; i < IF_PFE_CTLR_GROUPS; i++)
		if (grps[i] < IF_PFE_CTLR_GROUPS && group_word(rc->pc_ctlr, grps[i]) == 0xFFFF)
			set_group_word(rc->pc_ctlr, grps[i], 0);
	return 0;
}

int
if_pfe_ctlr_dlci0_dummy_delete(void *peer, rts_ifstate_substruct *, int)
{
	if (peer != nullptr)
		peer_set_ack_required(static_cast<pfe_peer *>(peer));
	return 0;
}

void
if_pfe_ctlr_dlci0_op_done(rts_ifstate_substruct *node, int, int)
{
	auto *s = reinterpret_cast<dlci0_subs *>(node);
	ifd *root = ifd_by_index(s->root_index);
	if (root == nullptr || root->ifd_gen != s->root_gen || !(root->ifd_hwstate & IFD_HW_PRESENT) ||
	    s->grp == IFC_NO_GROUP || s->grp >= IF_PFE_CTLR_GROUPS)
		return;
	if_pfe_context *rc = if_pfe_ctx(root);
	if (rc != nullptr && rc->pc_ctlr != nullptr && group_word(rc->pc_ctlr, s->grp) == 0xFFFF)
		set_group_word(rc->pc_ctlr, s->grp, 0);
}

int
if_pfe_change_scheduler(ifd *d, uint16_t flags, bool force)
{
	struct {
		uint16_t bit;
		bool (*legal)(const ifd *);
		const char *msg;
	} const kinds[] = {
		{IFD_LF_UNIT_SCHED, if_pfe_check_scheduler_legal,
		    "%s (porttype %d) doesn't support per-unit-scheduler\n"},
		{IFD_LF_SHARED_SCHED, if_pfe_check_shared_scheduler_legal,
		    "%s (porttype %d) doesn't support shared-scheduler\n"},
		{IFD_LF_HIER_SCHED, if_pfe_check_hier_scheduler_legal,
		    "%s (porttype %d) doesn't support hierarchical-scheduler\n"},
	};
	for (const auto &k : kinds)
		if ((flags & k.bit) && !k.legal(d)) {
			kern_log(LOG_WARNING, k.msg, d->ifd_name, int(d->ifd_type));
			return EINVAL;
		}
	if (if_pfe_ctx(d) == nullptr)
		return EINVAL;
	ifc *r = if_pfe_ifc_of(d);
	if (r == nullptr)
		return 0;
	uint32_t n = if_pfe_max_chan(d) + 1;
	if (flags & IFC_QUEUED_FLAGS) {
		if (!if_pfe_fr_encaps(d->ifd_encaps)) {
			kern_log(LOG_WARNING, "%s: illegal encapsulation for per-unit-scheduler\n",
			    d->ifd_name);
			return EINVAL;
		}
		if (r->ifc_unit_bitstr != nullptr)
			return 0;
		r->ifc_unit_bitstr =
		    static_cast<uint8_t *>(malloc((n + 7) / 8, M_DEVBUF, M_NOWAIT | M_ZERO));
		if (r->ifc_unit_bitstr == nullptr)
			return ENOMEM;
		// DLCI 0 takes the first unit channel; without it nothing is
		// switched on.
		uint32_t unit = 0;
		if (int e = if_pfe_unit_chan_op(d, IFC_CHAN_ALLOC, &unit)) {
			free(r->ifc_unit_bitstr, M_DEVBUF);
			r->ifc_unit_bitstr = nullptr;
			return e;
		}
		return 0;
	}
	if (r->ifc_unit_bitstr == nullptr)
		return 0;
	if (!force && if_pfe_get_set_bits_count(r->ifc_unit_bitstr, n) > 1) {
		kern_log(LOG_NOTICE, "%s: per-unit-scheduler change is waiting for all ifl to be deleted\n",
		    d->ifd_name);
		return 1;
	}
	uint32_t unit = 0;
	if (d->ifd_type == IFD_PORT_QE3) {
		// No root holds the group: it goes back to the PIC at once.
		if (if_pfe_non_ctlr_chan_op(d, IFC_CHAN_RELEASE, &unit) == 0)
			(void)if_pfe_non_ctlr_chan_op(d, IFC_CHAN_CLEAR, &unit);
	} else if (!force) {
		// DLCI 0's group goes back to the root once the peers were told.
		(void)if_pfe_ctlr_sched_dlci0_delete(d);
	} else if (if_pfe_ctlr_chan_op(d, IFC_CHAN_RELEASE, &unit) == 0) {
		(void)if_pfe_ctlr_chan_op(d, IFC_CHAN_CLEAR, &unit);
	}
	// Forced off with units left: their groups go back to the root (or
	// the E3 port's PIC) with the unit map, or no later device could take
	// them.
	if_pfe_context *rc = if_pfe_ctx(if_pfe_get_root_ctlr(d));
	const pic *p = static_cast<const pic *>(d->ifd_pic);
	uint8_t *pic_map = d->ifd_type == IFD_PORT_QE3 ? pic_pfe_glob_chan_map(p) : nullptr;
	for (ifc_group &g : r->ifc_groups) {
		if (g.grp == IFC_NO_GROUP)
			continue;
		if (pic_map != nullptr && g.grp < pic_pfe_max_channel_groups(p)) {
			pic_map[2 * g.grp] = pic_map[2 * g.grp + 1] = 0;
		} else if (rc != nullptr && rc->pc_ctlr != nullptr) {
			if (g.units > 0 && rc->pc_ctlr->num_channels_in_use >= 16)
				rc->pc_ctlr->num_channels_in_use =
				    uint16_t(rc->pc_ctlr->num_channels_in_use - 16);
			if (g.grp < IF_PFE_CTLR_GROUPS)
				set_group_word(rc->pc_ctlr, g.grp, 0);
		}
		g.grp = IFC_NO_GROUP;
		g.units = 0;
	}
	free(r->ifc_unit_bitstr, M_DEVBUF);
	r->ifc_unit_bitstr = nullptr;
	r->ifc_units = 0;
	return 0;
}

} // namespace kernel
