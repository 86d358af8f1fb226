#pragma once
// Bundle ids of link-services PICs: one control block per (FPC, PIC) pair
// with the bit string of ids in use, the counts of active ids and of ids
// whose release the PIC has still to confirm, and the tree that leads an
// id back to its bundle unit.

#include "net/ml/if_mlsubr.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

inline constexpr int LS_BID_IDS = 1024;
inline constexpr int LS_BID_BYTES = LS_BID_IDS / 8;
inline constexpr uint16_t LS_BID_NONE = 0xffff;
inline constexpr int LS_PICS_PER_FPC = 4;
// The FPC slot of pseudo devices (redundant lsq devices): their bundle
// ids come from a row of blocks of their own.
inline constexpr uint32_t LS_PSEUDO_FPC = 255;

// Port types of queuing link-services PICs, whose id 0 is never given.
constexpr bool
ls_porttype_lsq(uint32_t porttype)
{
	return porttype == 64 || porttype == 73;
}

// A tree node; its first part is the bundle unit's local statistics
// block while the unit is in the tree.
struct ls_bn {
	uint64_t bn_stats[16];	// [12]: received for no family or protocol
	uint32_t bn_mark;	// 5 once linked
	uint8_t bn_spare[8];
	uint8_t bn_bit;		// bit tested here; 255: a leaf only
	ls_bn *bn_left, *bn_right;
	uint16_t bn_bid;
	ifd *bn_ifd;		// owner: the MFR bundle device, null for ifls
	ifl *bn_ifl;
	void *bn_saved;		// the unit's own block while it is in the tree
};
static_assert(offsetof(ls_bn, bn_bit) == 140, "the statistics block is a unit's base counters");
inline constexpr uint32_t LS_BN_MARK = 5;
inline constexpr int LS_BN_UNKNOWN_PROTO = 12;

struct bdl_cb {
	uint8_t *cb_bits;	// LS_BID_BYTES, or null: not created yet
	ls_bn *cb_root;
	int32_t cb_nids;
	int32_t cb_limit;	// bundles the PIC accepts; 0: unknown PIC
	int32_t cb_active;
	int32_t cb_pending;	// released, not yet confirmed by the PIC
	uint8_t cb_released[LS_BID_BYTES];	// which ids those are
	ifd *cb_ifd;		// the PIC's ls-/lsq- device
	uint64_t cb_unknown;	// packets for an id without a usable bundle
	uint64_t cb_short;	// packets shorter than the PIC's header
	uint64_t cb_dropped;	// MFR bundle device packets dropped: device down or no unit
	uint32_t cb_health;	// the PIC's health: 1 up, 2 down, 0 not reported
};

// The table, made at attach for vlx_router_max_fpc_slots FPCs: 0 or 12.
[[nodiscard]] int ls_bdl_cb_attach();
// The block of a slot pair (the pseudo slot's row too), null past the table.
bdl_cb *if_pfe_ls_get_bdl_cb_list(uint32_t fpc, uint32_t pic);
// Every node and id of a block gone (its PIC left).
void ls_bdl_cb_release(bdl_cb *cb);
// The block of the device's slots, (re)created when it has no bit
// string; null for a null device, slots past the table, or no memory.
bdl_cb *if_pfe_ls_get_bdl_cb(ifd *d);
int if_pfe_ls_get_max_bundle(const ifd *d);

// Ops: 1 allocates into *bid (a replicated id when replicated is not
// LS_BID_PRIMARY), 3 releases *bid: at once when immediate, else once the
// PIC confirms. 0, 2, 12, 22 or 28.
inline constexpr int LS_BID_PRIMARY = -1;
[[nodiscard]] int if_pfe_ls_bid_bitstring_op(ifd *d, ifl *l, int op, uint16_t *bid,
    bool immediate, int replicated = LS_BID_PRIMARY);
// The PIC confirmed the delete of a released id: 0 or 2.
int if_pfe_ls_bid_bitstring_del(uint32_t pic, uint32_t fpc, uint16_t bid, uint32_t porttype);

// Tree: 0, 12, or 48 (the id held by another owner); removal returns the
// unit (null when the id was not there for that owner).
[[nodiscard]] int if_pfe_ls_bidtree_add(ifd *owner, ifl *l, uint16_t bid);
ifl *if_pfe_ls_bidtree_delete(ifd *owner, ifl *l, uint16_t bid);
// The bundle unit of an id on the device's PIC when it may carry traffic;
// null otherwise (an id without a unit counted on the block).
ifl *if_pfe_ls_bid2ifl(ifd *d, uint16_t bid);

// Peers asked for a bundle's statistics, and replies so far.
uint16_t if_pfe_ls_peer_count(uint32_t lo, uint32_t hi);
struct ls_peer_counts {
	uint16_t pc_requests;
	uint16_t pc_replies;
};
// Installed by the bundle media: where a bundle unit keeps its counts.
extern ls_peer_counts *(*ls_peer_counts_of)(ifl *l);
void if_pfe_ls_set_peer_requests(ifl *l, uint16_t n);
uint16_t if_pfe_ls_get_peer_requests(ifl *l);
void if_pfe_ls_set_peer_replies(ifl *l, uint16_t n);
uint16_t if_pfe_ls_get_peer_replies(ifl *l);
uint16_t if_pfe_ls_inc_peer_replies(ifl *l);

inline constexpr uint32_t ML_DEBUG_CFG = ML_DEBUG_MSGS;
// Whether the bundle configuration is traced.
inline bool ml_debug_cfg() { return ml_debug(ML_DEBUG_CFG) != 0; }

} // namespace kernel
