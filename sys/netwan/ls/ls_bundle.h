#pragma once
// What the link-services and multilink media keep of each bundle unit of
// their devices: the multilink area, the bundle id on its PIC, the
// statistics peer counts, and on a redundant lsq bundle its two child
// bundle units. Records are found by the unit's index; making one
// installs the multilink layer's view of it.

#include "net/ml/if_mlsubr.h"
#include "netwan/ls/ls_bid.h"

namespace kernel {

struct if_pfe_qarray;

// The routing engine's own traffic on a bundle: what it sent through the
// bundle and what reached it from the bundle, 64-bit counts.
struct ls_local_traffic {
	uint64_t ibytes, obytes, ipkts, opkts;
};

struct ls_bundle {
	uint32_t lb_index;		// the bundle unit's index (key)
	uint8_t lb_bit;
	ls_bundle *lb_left, *lb_right;
	ifl *lb_ifl;
	ifd *lb_ifd;			// its device (the unit may have left it)
	ml_bundle lb_ml;		// MLPPP and MLFR bundles
	uint16_t lb_bid;		// multilink or MFR bundle id
	uint16_t lb_channel;		// its channel on the PIC (ls_ioctl_req.h)
	bool lb_has_bid;
	bool lb_delete_queued;		// its own delete waits on its ifstate record
	bool lb_links_copied;		// an MFR unit that had its device's members added
	ls_peer_counts lb_peers;
	// Redundant lsq: the child bundle units (primary, secondary), and on
	// a child the redundant bundle it stands for.
	ifl *lb_child[2];
	ifl *lb_parent;
	// Statistics (ls_stat.h): the bundle's images, M_IFSTAT (a redundant
	// bundle's with their residual part), and a redundant bundle's
	// residual queue counters.
	void *lb_stats;
	if_pfe_qarray *lb_q_resid;
	uint8_t *lb_tlv;		// the reply's statistics area, M_IFSTAT
	uint32_t lb_tlv_len;
	// The engine's own traffic, and how much of it the current bundle
	// image holds already (none after the image is asked of the PICs
	// again).
	ls_local_traffic lb_local, lb_local_in_image;
};

// The multilink layer's and the statistics' view of bundle units
// installed: their areas are these records'; the magic number's changes
// sent to the PICs, and the lsq PICs' health taken.
void ls_bundle_hooks_attach();
// The unit's record, or null.
ls_bundle *ls_bundle_of(const ifl *l);
// A record for the bundle unit l of an ls-, lsq- or ml- device: its id
// taken from the PIC (replicated: a backup engine's id, else
// LS_BID_PRIMARY) and entered in the id tree, the multilink area made
// ready, its channel taken and its operations sending their requests.
// 0, or the id allocation's, tree's or channel's error with nothing kept.
[[nodiscard]] int ls_bundle_attach(ifl *l, int replicated = LS_BID_PRIMARY);
// The bundle id of the unit's record: kept when it has one; else taken
// from the PIC (replicated: a backup engine's id), entered in the PIC's
// id tree and, on lsq PICs, given its queue path. 0, the id allocation's
// error, or 22 when the tree refuses the id (released again at once).
[[nodiscard]] int if_pfe_ls_mfr_ifl_maddr_add(ifl *l, int replicated = LS_BID_PRIMARY);
// The record gone: the id out of the tree and released, and the channel
// given back, deferred to the completion of the bundle's delete request
// when deferred is set.
void ls_bundle_detach(ifl *l, bool deferred);
// The record of the bundle unit with this index, or null.
ls_bundle *ls_bundle_by_index(uint32_t index);

// The multilink area of a bundle unit's record, or null.
inline ml_bundle *
ls_bundle_area(const ifl *l)
{
	ls_bundle *b = l != nullptr ? ls_bundle_of(l) : nullptr;
	return b != nullptr ? &b->lb_ml : nullptr;
}

// The members of a bundle unit follow it being enabled (up) or disabled
// (down): the multilink layer's sympathetic change; ifl walks of the
// device (ctx unused).
void if_pfe_ml_up(void *ctx, ifl *l);
void if_pfe_ml_down(void *ctx, ifl *l);
// A device change carrying a media record, with the request's flags and
// the device's before it: a request disabling the device takes every
// bundle down, one enabling a disabled device brings them up.
inline constexpr uint32_t LS_IFD_DISABLED = 0x2;
void ls_ifd_disabled_change(ifd *d, uint32_t was, uint32_t rq_flags);

// One packet of the engine's own (bytes without the PIC's header) sent
// through the bundle unit l (out) or received from it; nothing for a unit
// without a record.
void ls_bundle_count_local(const ifl *l, bool out, uint32_t bytes);

// The bundle id of a bundle unit, LS_BID_NONE without one.
uint16_t ls_bundle_bid(const ifl *l);
// The bundle unit of a multilink PIC's packet by its 8-bit id: only a
// bundle that is up, its unit not down; an id naming no unit is counted
// on the PIC as the link-services lookup counts it.
ifl *if_pfe_ml_bid2ifl(ifd *d, uint8_t bid);

// On a redundant lsq bundle, the child bundle on the PIC active now (null
// when none is); any other bundle is its own child.
ifl *if_pfe_rlsq_get_active_child_ifl(ifl *l);
// The redundant bundle a child stands for; a bundle without one is its
// own parent.
ifl *if_pfe_rlsq_get_parent_ifl(ifl *l);
// Installed by the redundancy state machine: which child is active
// (0 primary, 1 secondary, -1 none) for a redundant device.
extern int (*ls_rlsq_active_of)(const ifd *d);

inline constexpr uint16_t LS_PT_LS = 51, LS_PT_RLSQ = IFDP_RLSQ;

struct if_obj_entry;
inline constexpr uint32_t LS_IFL_OBJ_BID = 9;
// The object indexes of an ls- or lsq- bundle unit's information (the
// ml_bundle_fill_iftlv_obj hook): its bundle id (4, 9) and, on lsq, its
// path ids (4, 10); none for op 3, other units and MFR bundle devices.
int ls_bundle_fill_iftlv_obj(int op, ifl *l, if_obj_entry *out);
// An MFR bundle device's unit gives its bundle id, the next hop of each
// of its 8 link ids (4, 11 + id, 0 for none) and its path ids: the
// count written (ML_BUNDLE_OBJS at most), none for op 3.
inline constexpr uint32_t LS_MFR_LINKS = 8, LS_IFL_OBJ_MFR_NH = 11;
int if_pfe_ls_mfr_iflinfo(int op, ifl *l, if_obj_entry *out);

} // namespace kernel
