#pragma once
// Member links joining and leaving a bundle, their link state, the bundle
// going up and down with them, and the bandwidth and keepalive the bundle
// takes from its members.

#include "net/ml/if_mlsubr.h"

namespace kernel {

struct iff;

// What a member's medium tells of the member unit (MLPPP: its PPP record;
// MLFR: its frame-relay link record).
enum : uint8_t { ML_MEMBER_OTHER = 0, ML_MEMBER_MLPPP = 1, ML_MEMBER_MLFR = 2 };
struct ml_member {
	uint8_t mm_kind;
	uint8_t mm_encaps;		// the unit's encapsulation
	int16_t mm_lindex;		// -1: none
	bool mm_up;			// up in the bundle
	bool mm_bundled;		// in its bundle's member table (MLPPP: PP_BUNDLED)
	bool mm_comp_dev;		// a compression-device member
	bool mm_redundant;		// one of a redundant MLFR pair
	bool mm_hw_present;		// its device is present in hardware
	uint64_t mm_bandwidth;
	uint32_t mm_dev_mtu;
	uint16_t mm_ka_interval;	// MLPPP keepalive
	uint8_t mm_ka_down;
	ifl *mm_ifl;
	uint32_t mm_nhidx;		// its link next-hop index, 0: none
	ml_bundle *mm_bundle;		// the bundle it names, when that exists
};
// Installed by the member media: false when no unit has that index.
extern bool (*ml_member_of)(uint32_t link, ml_member *out);
// *out filled through it (no link index, no bundle when it says none).
bool ml_member_view(uint32_t link, ml_member *out);

// Op ML_OP_ADD: the member takes the slot of its link index (17 when it
// holds one already, 2 when no unit has that index); the bundle comes up
// when the members already in it meet the minimum. Op ML_OP_DELETE: it
// leaves (2 when it holds no slot); the bundle goes down when the rest no
// longer meet it.
[[nodiscard]] int ml_link_op(ml_bundle *b, uint32_t link, int op);
// The add of ml_link_op: the member's link index taken (a unit that is no
// member of this layer is logged and takes none: 0), the bundle raised
// when the members already in it meet the minimum, the fragmentation
// threshold fitted to the member's MTU, then the slot.
[[nodiscard]] int ml_link_op_add(ml_bundle *b, uint32_t link);
// Empties the slot of the link index, taking the bundle down when needed.
[[nodiscard]] int ml_link_op_delete(ml_bundle *b, int lindex);
// A member's link state changed: ML_LINK_UP or ML_LINK_DOWN.
[[nodiscard]] int ml_linkstate_op(ml_bundle *b, uint32_t link, int op);
// The same for a member of a redundant pair: a switchover (the state
// moving between the pair) leaves the bandwidth of an lsq bundle as it
// is; the bundle's keepalive is recomputed after either op.
[[nodiscard]] int ml_sw_linkstate_op(ml_bundle *b, uint32_t link, int op, bool switchover);
// The member's bandwidth added (ML_OP_ADD) or taken (ML_OP_DELETE) when
// lsq_mode says the bundle counts what this call is about: lsq MLPPP
// bundles count link state (lsq_mode 1), all others membership (0).
void ml_update_bundle_bandwidth(ml_bundle *b, const ml_member *m, int op, int lsq_mode);
// The keepalive of the member up in the bundle with the longest one.
void ml_update_bundle_ka(ml_bundle *b);

// The options of a configuration request (null: none given) applied to
// the bundle, op 1 create or 2 change; *bundle_changed and *links_changed
// (each may be null) tell whether the bundle device and the member links
// must hear of it. 0, 12 without memory, 22 for another op.
[[nodiscard]] int ml_setoptions(ml_bundle *b, const ml_options *req, int op, bool *bundle_changed,
    bool *links_changed);

// Reasons of the bundle going up and down, and the flags they set.
enum : int { ML_HARD_DOWN = 1, ML_DOWN = 2, ML_ADMIN_DOWN = 4, ML_LINK_DOWN_REASON = 8 };
// A redundant-lsq bundle (port type IFDP_RLSQ) changes on each of its
// child bundle units, with itself as their parent; any other bundle on
// its own unit.
void ml_up(ml_bundle *b, int reason);
void ml_down(ml_bundle *b, int reason);
// The change on one bundle unit c standing for parent bundle b (c may be
// b's own unit): the reason's flag cleared (up) or set (down) on both
// units, c's device for a link-down reason, the bundle-up marks with a
// hard-down reason, and each unit reported.
void ml_up_child(ml_bundle *b, ifl *c, int reason);
void ml_down_child(ml_bundle *b, ifl *c, int reason);
// Child bundle unit i (0 primary, 1 secondary) of a redundant-lsq bundle
// unit, or null; installed by the link-services module (null: none).
extern ifl *(*ml_bundle_child)(const ifl *bundle, int i);

// A member's failover parameters, its link index and link next-hop
// index, as a backup engine replicates them: MLPPP and MLFR members their
// own. On a primary engine, or for another unit, nothing is written.
// 0.
int ml_get_link_failover_params_from_ifl(uint32_t link, uint32_t *nhidx, int16_t *lindex);
// The same as the request served carries them on a backup engine: a unit
// request in its slots ML_IFL_OBJ_*, a family request in ML_IFF_OBJ_*;
// 0 and 0 from a request without them (and on a primary engine), -1 and
// 0 without a request; another kind of request leaves both as they are.
// 0.
constexpr uint32_t ML_IFL_OBJ_LINDEX = 19, ML_IFL_OBJ_NH = 11;
constexpr uint32_t ML_IFF_OBJ_LINDEX = 8, ML_IFF_OBJ_NH = 9;
int ml_get_link_failover_params_from_rtcb(uint32_t *nhidx, int16_t *lindex);
// On a backup engine: a member whose link next hop differs from the one
// the request served carries leaves its bundle, to join again with the
// master's. Whether it left.
bool ml_handle_link_nh_changes(ifl *link);
// On a backup engine: a member takes the link index and link next hop
// the request served carries into *lindex and *nhidx (its medium's
// record), its bundle marks the index taken, and it joins the bundle.
// A request that names no next hop changes nothing: the member joins
// when one arrives.
void ml_replica_join(ifl *link, int16_t *lindex, uint32_t *nhidx);
bool ml_replicated();
// The text of an error the multilink layer and its members return, for
// their log lines.
const char *ml_errtext(int error);

// Family MTUs of a bundle: the configured MTU mtu of family f, lowered
// to what the bundle carries (an MLPPP bundle's remote MRRU, an MLFR
// bundle's link MTU - 4), the reduced bit ML_IFF_MTU_REDUCED in *flags
// telling when it was; the configured MTU of a family (its MTU when none
// was set); each family's MTU brought down to the link MTU - 4.
// Every bundle also lowers a family to its link MTU - 4 when it knows
// one, as a change of the bundle would.
constexpr uint64_t ML_IFF_MTU_REDUCED = 0x02000000;
void ml_set_family_mtu(iff *f, ml_bundle *b, uint32_t mtu, uint64_t *flags);
// The MTU ml_set_family_mtu gives family f for mtu, nothing stored;
// *reduced tells whether the bundle lowered it. Another bundle kind
// (logged) leaves the family's MTU as it is.
uint32_t ml_family_mtu(const ml_bundle *b, const iff *f, uint32_t mtu, bool *reduced);
uint32_t ml_family_cfg_mtu(ml_bundle *b, const iff *f);
void ml_iff_mrru_update(ml_bundle *b);

// Every member of the bundle told of a change of the links' options (op
// 2) or of the bundle's removal (ML_OP_DELETE): an MLPPP member is left
// alone with keep_ppp, else, when bundled, it leaves its PPP bundle; an
// MLFR member gets its medium's join or leave with op (other ops do
// nothing there). Through the media's switch operations (none: nothing).
void ml_walk_links(ml_bundle *b, int op, bool keep_ppp);

// Every member's sympathetic change: MLFR members through their medium's
// hook (null: none), MLPPP members through mlppp_sympathetic_change.
extern void (*ml_mlfr_sympathetic_change)(ifl *link, void *arg);
void ml_sympathetic_change(ml_bundle *b, void *arg);
// An MLPPP member's: its PPP daemon follows the bundle itself, so none.
void mlppp_sympathetic_change(ifl *link, void *arg);

// Switching a member over to its redundant partner: what the member's
// medium (MLFR, MLPPP) does of it, installed by that medium.
struct ml_switch_ops {
	bool (*can_switchover)(ifl *link, ifl *partner, int trigger);
	int (*perform)(ifl *from, ifl *to);
	// The member joining (ML_OP_ADD) or leaving (ML_OP_DELETE) the
	// bundle it names.
	int (*link_op)(ifl *link, int op);
};
extern const ml_switch_ops *ml_switch_mlfr;
extern const ml_switch_ops *ml_switch_mlppp;

// Switchover triggers.
enum : int { ML_SW_DELETE = 0, ML_SW_APS_DOWN = 1 };
bool ml_can_switchover_to_rlink(ifl *link, ifl *partner, int trigger);
// To the partner when it is allowed: the medium's result, 0 without one.
int ml_attempt_link_switchover(ifl *link, int trigger);
int ml_perform_switchover(ifl *from, ifl *to);
// A member deleted while its device is gone from the hardware.
int ml_handle_delete_from_link(ifl *link);
// The active link of a SONET APS pair went down.
int ml_handle_sonet_aps_active_down(ifl *link);

// The link information of a member: op 3 (delete), a member without a
// link index or without its bundle none; else its link index and, when
// it owns its slot and the slot has one, its link next hop, in unit form
// (kind 4: slots ML_IFL_OBJ_*) or family form (kind 5: ML_IFF_OBJ_*).
// The number written into out.
struct if_obj_entry;
struct if_info;
int ml_fill_iftlv_obj(int op, ifl *link, bool ifl_form, if_obj_entry out[2]);
// MFR member links give theirs (one entry) through their medium's hook.
extern int (*ml_mfr_fill_iftlv_obj)(int op, ifl *link, bool ifl_form, if_obj_entry *out);
// A bundle unit gives its own (at most ML_BUNDLE_OBJS, unit form: the
// bundle id its PIC knows it by, an MFR bundle unit its 8 links' next
// hops, its paths) through its PIC's hook; a backup engine takes them to
// number the bundle alike.
constexpr int ML_BUNDLE_OBJS = 10;
extern int (*ml_bundle_fill_iftlv_obj)(int op, ifl *bundle, if_obj_entry *out);
// A unit's multilink entries appended at offset of an info area being
// built (null: only the space they need): the bytes added.
uint32_t ml_iflinfo(int op, ifl *link, if_info *info, uint32_t offset);
// The entries of a member family (43 MLPPP, 44 MLFR, 49 MFR link), at
// most room of them: the number written.
int ml_iffinfo(int op, iff *f, if_obj_entry *out, int room);

} // namespace kernel
