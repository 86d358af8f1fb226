#pragma once
// The extended link-services module's bundle ids: one control block per
// PIC, found through the PIC record, with 8-bit ids (0..255), a second bit
// string of ids released but not yet confirmed deleted by the PIC (they
// leave the active set at once and are not given out again before the
// confirmation), and the tree from an id back to its bundle unit. Devices
// made by the extended adders (lsx_ifd.h) number their bundles here; the
// link-services id functions (ls_bid.h) hand such devices' requests over.
//
// All of it runs under the network stack's global lock.

#include "netwan/ls/ls_bid.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

// net.pfe.lsx.enable: non-zero sends device adds (and so their bundles) to
// the extended adders. net.pfe.lsx.debug: LSX_DEBUG_MSGS traces them.
extern int lsx_kernel_module_enabled;
extern int lsx_debug_flags;
inline constexpr int LSX_DEBUG_MSGS = 0x1;

inline constexpr int LSX_BID_IDS = 256;
// The bit strings hold at least this many bytes, so that searches over
// every id stay inside them on PICs that take fewer bundles.
inline constexpr int LSX_BID_MIN_BYTES = LSX_BID_IDS / 8;

// Owned by its PIC's slot (M_DEVBUF); made by the first extended device
// add on the PIC, freed with the PIC's link-services device.
struct lsx_bdl_cb {
	uint8_t *active;	// bit i: id i given out
	uint8_t *pending;	// bit i: id i released, its delete not yet confirmed
	ls_bn *root;		// the bid tree
	int32_t nids;		// LSX_BID_IDS
	int32_t max_lsx_bundle;	// the PIC's bundle limit
	int32_t nactive;
	int32_t npending;
	ifd *dev;		// the PIC's link-services device, or null
};
static_assert(sizeof(lsx_bdl_cb) == 32, "pointer, pointer, pointer, four counts, pointer");
static_assert(offsetof(lsx_bdl_cb, max_lsx_bundle) == 16);
static_assert(offsetof(lsx_bdl_cb, dev) == 28);

// Fills a zeroed block for the device's PIC: 0; 22 for no block or a PIC
// taking no bundles; 12 without memory (nothing kept).
[[nodiscard]] int if_pfe_lsx_init_bdl_cb(ifd *d, lsx_bdl_cb *cb);
// The block of the device's PIC; null (logged) when the device has no
// PIC record, null when the PIC has no block.
lsx_bdl_cb *if_pfe_lsx_get_bdl_cb(ifd *d);
// The block of the PIC in those slots, or null.
lsx_bdl_cb *if_pfe_lsx_get_bdl_cb_from_pic(uint32_t fpc, uint32_t pic);
// The block of the device's PIC, made and stored when the PIC has none
// and made the device's block when it has no device: 0, 22 (no PIC
// record, or the PIC takes no bundles) or 12, logged under fn.
[[nodiscard]] int lsx_bdl_cb_attach(ifd *d, const char *fn, bool mfr);
// The block of the device's PIC freed: 0, or 22 (logged) when there is
// none. A block still holding ids or tree entries of another device is
// kept, only no longer naming this device.
[[nodiscard]] int if_pfe_lsx_delete_bdl_cb(ifd *d);

// Op 1 takes an id into *bid (replicated: the master's id on a backup
// engine, else LS_BID_PRIMARY), op 3 releases *bid, at once when
// immediate, else until the PIC confirms; other ops do nothing. 0, 2,
// 12 (no memory, a replicated id in use, or every free id pending), 22
// (an id of 256 or more) or 28 (every id given out).
[[nodiscard]] int if_pfe_lsx_bid_bitstring_op(ifd *d, ifl *l, int op, uint8_t *bid,
    bool immediate, int replicated = LS_BID_PRIMARY);
// The PIC confirmed the delete of a released id: 0, or 2 for no block or
// an id that was not awaiting it.
int if_pfe_lsx_bid_bitstring_alldone(uint32_t pic, uint32_t fpc, uint32_t bid, uint32_t porttype);
// Whether the PIC in those slots has a block awaiting that confirmation.
bool lsx_bid_pending(uint32_t fpc, uint32_t pic, uint32_t bid);

// A zeroed leaf node (M_RNODE) for the id, or null.
ls_bn *if_pfe_lsx_bidnode_alloc(ifd *owner, ifl *l, uint8_t bid);
// Tree entries: the owner is the MFR bundle device, null for units of the
// PIC's device. Add: 0, 12, or 48 for an id another owner holds (17 for
// one this owner holds). Delete: the unit, or null (logged) when the
// entry is not there for that owner; nothing is removed then.
[[nodiscard]] int if_pfe_lsx_bidtree_add(ifd *owner, ifl *l, uint8_t bid);
ifl *if_pfe_lsx_bidtree_delete(ifd *owner, ifl *l, uint8_t bid);
// The bundle unit of an id (its low 8 bits) on the device's PIC when it
// may carry traffic, else null (logged; an id naming no unit counted).
ifl *if_pfe_lsx_bid2ifl(ifd *d, uint32_t bid);

// Whether the device was made by the extended adders: its bundle ids are
// this module's.
bool lsx_ifd(const ifd *d);

// The bid-tree steps both modules' trees take (ls_bid.cc). A unit in a
// tree counts into its node's statistics block, and back into its own
// once it leaves.
void ls_bn_link_stats(ifl *l, ls_bn *n);
void ls_bn_unlink_stats(ifl *l, ls_bn *n);
// A zeroed leaf node (M_RNODE) of the id, its owner and unit, or null.
ls_bn *ls_bn_alloc(ifd *owner, ifl *l, uint16_t bid);
// The unit entered: 0, 12, 48 for an id another owner holds, 17 for one
// this owner holds.
[[nodiscard]] int ls_bn_tree_add(ls_bn **root, ifd *owner, ifl *l, uint16_t bid);
// The node a search for the id ends at (it or its nearest), null when empty.
ls_bn *ls_bn_tree_search(ls_bn *root, uint16_t bid);
// The node out of the tree, its unit's counts back, the node freed.
void ls_bn_tree_remove(ls_bn **root, ls_bn *x);
void ls_bn_tree_release(ls_bn **root);
// The unit of the id when it may carry traffic; else null, logged under fn
// with the block cb and device d, and an id naming no unit counted.
ifl *ls_bn_tree_lookup(ls_bn *root, uint16_t bid, const char *fn, const void *cb, const ifd *d,
    uint64_t *unknown);

} // namespace kernel
