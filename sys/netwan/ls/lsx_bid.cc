// The extended link-services module's bundle ids (lsx_bid.h).

#include "netwan/ls/lsx_bid.h"

#include "net/ml/if_mlsubr.h"
#include "net/if_var.h"
#include "net/pic.h"
#include "netwan/ls/ls_ifd.h"
#include "sys/libkern.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Hands out small bundle ids per PIC and maps an id back to its bundle unit. Each FPC and PIC slot
// pair can hold one lsx_bdl_cb with two bit strings, active and pending, their counts and a tree
// of id nodes. lsx_bdl_cb_attach makes the block, if_pfe_lsx_bid_bitstring_op takes and frees ids,
// and if_pfe_lsx_bid_bitstring_alldone ends the wait of an id whose free was not immediate. The
// tree is kept by separate calls that do not touch the bit strings. if_pfe_lsx_delete_bdl_cb
// releases a block only when its tree is empty and no id is counted active.
int lsx_kernel_module_enabled;
int lsx_debug_flags;

SYSCTL_DECL(_net_pfe);
SYSCTL_NODE(_net_pfe, OID_AUTO, lsx, CTLFLAG_RW, nullptr, "LSX");
SYSCTL_INT(_net_pfe_lsx, OID_AUTO, enable, CTLFLAG_RW, &lsx_kernel_module_enabled, 0,
    "Enable LSX kernel module");
SYSCTL_INT(_net_pfe_lsx, OID_AUTO, debug, CTLFLAG_RW, &lsx_debug_flags, 0, "LSX debug flags");

namespace {

// The blocks by slot pair: the PIC record names its slots, and a block is
// only reached while the record exists.
lsx_bdl_cb **lsx_cbs;
// The row count the table was allocated with. Bounds checks use it, so they match the table even
// if vlx_router_max_fpc_slots differs later.
uint32_t lsx_fpcs;

template <typename... A>
void
debug(const char *fmt, A... args)
{
	if (lsx_debug_flags & LSX_DEBUG_MSGS)
		kern_log(LOG_DEBUG, fmt, args...);
}

const char *
name_of(const ifd *d)
{
	return d != nullptr ? d->ifd_name : "NULL";
}

bool
bit_of(const uint8_t *s, uint32_t id)
{
	return (s[id / 8] >> (id % 8) & 1) != 0;
}
void
set_bit(uint8_t *s, uint32_t id)
{
	s[id / 8] |= uint8_t(1u << (id % 8));
}
void
clear_bit(uint8_t *s, uint32_t id)
{
	s[id / 8] &= uint8_t(~(1u << (id % 8)));
}

// Feeds log lines with the bits of the first 32 ids. It copies four bytes, so a string must be at
// least that long, and the copy avoids an unaligned word read.
uint32_t
first_word(const uint8_t *s)
{
	uint32_t w;
	__builtin_memcpy(&w, s, sizeof w);
	return w;
}

// The lowest id below the id count clear in the string (and in the
// second one when given), or -1. The strings hold every such id.
int
lowest_clear(const lsx_bdl_cb *cb, const uint8_t *also)
{
	for (int i = 0; i < cb->nids / 8; i++) {
		// An id is free when clear in both strings. If byte 0 is full and byte 1 has active 0x07
		// and pending 0x08, used is 0x0f, the lowest clear bit is 4 and the id is 8 + 4 = 12.
		const unsigned used = cb->active[i] | (also != nullptr ? also[i] : 0);
		if (used != 0xff)
			return 8 * i + __builtin_ctz(~used);
	}
	return -1;
}

// The table is made on first use and kept; null means no memory or a slot outside it. Entries run
// row by row, so with four PICs per FPC, FPC 2 and PIC 1 give index 9.
lsx_bdl_cb **
slot_of(uint32_t fpc, uint32_t pic)
{
	if (lsx_cbs == nullptr) {
		const size_t n = size_t(vlx_router_max_fpc_slots) * PIC_PER_FPC;
		lsx_cbs = static_cast<lsx_bdl_cb **>(malloc(n * sizeof(lsx_bdl_cb *), M_DEVBUF,
		    M_NOWAIT | M_ZERO));
		if (lsx_cbs == nullptr)
			return nullptr;
		lsx_fpcs = vlx_router_max_fpc_slots;
	}
	if (fpc >= lsx_fpcs || pic >= uint32_t(PIC_PER_FPC))
		return nullptr;
	return &lsx_cbs[fpc * PIC_PER_FPC + pic];
}

lsx_bdl_cb *
cb_of_owner(ifd *owner, ifl *l)
{
	ifd *d = owner != nullptr ? owner : l != nullptr ? l->ifl_ifd : nullptr;
	return d != nullptr ? if_pfe_lsx_get_bdl_cb_from_pic(d->ifd_fpc, d->ifd_picslot) : nullptr;
}

void
free_block(lsx_bdl_cb *cb)
{
	ls_bn_tree_release(&cb->root);
	free(cb->active, M_DEVBUF);
	free(cb->pending, M_DEVBUF);
	free(cb, M_DEVBUF);
}

} // namespace

int
if_pfe_lsx_init_bdl_cb(ifd *d, lsx_bdl_cb *cb)
{
	static const char fn[] = "if_pfe_lsx_init_bdl_cb";
	if (cb == nullptr) {
		kern_log(LOG_CRIT, "%s: bdl_cbp is NULL\n", name_of(d));
		return EINVAL;
	}
	// A block set up already keeps its ids and their counts.
	if (cb->active != nullptr && cb->pending != nullptr)
		return 0;
	cb->nactive = 0;
	cb->nids = LSX_BID_IDS;
	cb->max_lsx_bundle = if_pfe_ls_get_max_bundle(d);
	if (cb->max_lsx_bundle <= 0) {
		kern_log(LOG_CRIT, "%s: bdl_cbp->max_lsx_bundle is %d\n", name_of(d), 0);
		return EINVAL;
	}
	// Rounded up to whole bytes, so 100 bundles take 13, then raised to the minimum because ids
	// run up to nids, not up to max_lsx_bundle.
	int bytes = (cb->max_lsx_bundle + 7) / 8;
	if (bytes < LSX_BID_MIN_BYTES)
		bytes = LSX_BID_MIN_BYTES;
	cb->active = static_cast<uint8_t *>(malloc(size_t(bytes), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (cb->active == nullptr) {
		kern_log(LOG_CRIT, "%s: No memory for bundle id bit string allocation\n", name_of(d));
		return ENOMEM;
	}
	cb->pending = static_cast<uint8_t *>(malloc(size_t(bytes), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (cb->pending == nullptr) {
		kern_log(LOG_CRIT,
		    "%s: No memory for bundle id bit string for pending delelet op allocation\n",
		    name_of(d));
		// lsx_bdl_cb_attach frees only the block itself when this method fails, so the first
		// string has to go here.
		free(cb->active, M_DEVBUF);
		cb->active = nullptr;
		return ENOMEM;
	}
	debug("%s allocate bid bitstrings(length=%d)\n", fn, cb->max_lsx_bundle);
	// Id 0 is never given on queuing PICs.
	if (ls_porttype_lsq(d->ifd_type))
		set_bit(cb->active, 0);
	return 0;
}

lsx_bdl_cb *
if_pfe_lsx_get_bdl_cb_from_pic(uint32_t fpc, uint32_t pic)
{
	// No block was ever made before the PIC table was: the table is asked
	// only for slots holding one.
	if (lsx_cbs == nullptr || fpc >= lsx_fpcs || pic >= uint32_t(PIC_PER_FPC))
		return nullptr;
	lsx_bdl_cb *cb = lsx_cbs[fpc * PIC_PER_FPC + pic];
	return cb != nullptr && pic_find(fpc, pic) != nullptr ? cb : nullptr;
}

lsx_bdl_cb *
if_pfe_lsx_get_bdl_cb(ifd *d)
{
	// A missing PIC is logged, but a PIC that merely has no block yields null in silence, which
	// the id operation takes as the cue to make one.
	if (d == nullptr || pic_table == nullptr || pic_find(d->ifd_fpc, d->ifd_picslot) == nullptr) {
		kern_log(LOG_CRIT, "%s: failed to get pic pointer from ifd %s\n",
		    "if_pfe_lsx_get_bdl_cb", name_of(d));
		return nullptr;
	}
	return if_pfe_lsx_get_bdl_cb_from_pic(d->ifd_fpc, d->ifd_picslot);
}

int
lsx_bdl_cb_attach(ifd *d, const char *fn, bool mfr)
{
	lsx_bdl_cb **s = d != nullptr && pic_table != nullptr &&
	    pic_find(d->ifd_fpc, d->ifd_picslot) != nullptr ?
	    slot_of(d->ifd_fpc, d->ifd_picslot) : nullptr;
	if (s == nullptr) {
		kern_log(LOG_DEBUG, "%s failed to find the pic pointer for %s\n", fn, name_of(d));
		if (mfr)
			kern_log(LOG_ERR, "%s failed to find the pic pointer for %s\n", fn, name_of(d));
		return EINVAL;
	}
	if (lsx_bdl_cb *cb = *s) {
		// A block first made for an MFR bundle device has no dev; the first other device to attach
		// takes that place, and later ones leave it alone.
		if (cb->dev == nullptr && !mfr)
			cb->dev = d;
		return 0;
	}
	if (mfr)
		kern_log(LOG_INFO, "%s: Initializing LSX bundle control block for %s\n", fn,
		    name_of(d));
	else
		kern_log(LOG_INFO, "%s: Initializing LSX bundle control block", fn);
	auto *cb = static_cast<lsx_bdl_cb *>(malloc(sizeof(lsx_bdl_cb), M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	if (cb == nullptr) {
		kern_log(LOG_DEBUG, mfr ? "%s: failed to allocate LSX control block for %s\n" :
		    "%s failed to allocate LSX control block for %s\n", fn, name_of(d));
		return ENOMEM;
	}
	if (int e = if_pfe_lsx_init_bdl_cb(d, cb)) {
		if (mfr)
			kern_log(LOG_DEBUG, "%s: failed to init LSX bundle control block for %s\n", fn,
			    name_of(d));
		else
			kern_log(LOG_DEBUG, "%s failed to init LSX bundle control block\n", fn);
		free(cb, M_DEVBUF);
		return e;
	}
	// An MFR bundle device is not the PIC's device; the PIC's device
	// becomes it when it comes.
	cb->dev = mfr ? nullptr : d;
	*s = cb;
	return 0;
}

int
if_pfe_lsx_delete_bdl_cb(ifd *d)
{
	static const char fn[] = "if_pfe_lsx_delete_bdl_cb";
	if (d == nullptr || pic_table == nullptr || pic_find(d->ifd_fpc, d->ifd_picslot) == nullptr) {
		kern_log(LOG_CRIT, "%s: failed to get pic pointer from ifd %s\n", fn, name_of(d));
		return EINVAL;
	}
	lsx_bdl_cb **s = slot_of(d->ifd_fpc, d->ifd_picslot);
	lsx_bdl_cb *cb = s != nullptr ? *s : nullptr;
	if (cb == nullptr) {
		kern_log(LOG_DEBUG, "%s: LSX bdl cbp has been cleaned on ifd %s\n", fn, d->ifd_name);
		return EINVAL;
	}
	// The device is detached even when the block then stays, so dev does not go on pointing at a
	// device being deleted.
	if (cb->dev == d)
		cb->dev = nullptr;
	// Bundles of the PIC's MFR bundle devices still number on it: the
	// block stays theirs.
	if (cb->root != nullptr || cb->nactive > 0)
		return 0;
	debug("%s %s freeing the bitstring on lsx_bdl_cb(%x)\n", fn, d->ifd_name,
	    first_word(cb->active));
	debug("%s %s Freeing the bitstring for pending del on lsx_bdl_cb(%x)\n", fn, d->ifd_name,
	    first_word(cb->pending));
	debug("%s %s freeing the lsx_bdl_cb(%x)\n", fn, d->ifd_name,
	    unsigned(reinterpret_cast<uintptr_t>(cb)));
	*s = nullptr;
	free_block(cb);
	return 0;
}

int
if_pfe_lsx_bid_bitstring_op(ifd *d, ifl *l, int op, uint8_t *bid, bool immediate,
    int replicated)
{
	static const char fn[] = "if_pfe_lsx_bid_bitstring_op";
	// Op 1 takes an id and stores it in bid, op 3 frees the id found there; other values do
	// nothing and return 0.
	if (op != 1 && op != 3)
		return 0;
	if (d == nullptr && l != nullptr)
		d = l->ifl_ifd;
	if (d == nullptr || bid == nullptr)
		return EINVAL;
	lsx_bdl_cb *cb = if_pfe_lsx_get_bdl_cb(d);
	// A device whose PIC lost its block to the delete of the PIC's device
	// has it made again.
	if (cb == nullptr && op == 1) {
		const bool mfr = if_pfe_ls_is_mfr_ifd(d->ifd_name, int(strlen(d->ifd_name)));
		if (int e = lsx_bdl_cb_attach(d, fn, mfr))
			return e;
		cb = if_pfe_lsx_get_bdl_cb(d);
	}
	if (cb == nullptr)
		return op == 1 ? ENOMEM : ENOENT;
	const bool lsq = ls_porttype_lsq(d->ifd_type);
	const int unit = l != nullptr ? int(l->ifl_unit) : 0;
	if (op == 1) {
		// Repeated here because the block may have been set up by a device of another type, for
		// which init leaves id 0 open. The reserved bit is not counted in nactive.
		if (lsq)
			set_bit(cb->active, 0);
		int id;
		if (replicated != LS_BID_PRIMARY) {
			// A replicated id has to be taken as given, so it is tested rather than searched for.
			// Only active is tested, so an id still pending is accepted.
			id = replicated;
			if (id >= 0 && id < cb->nids && bit_of(cb->active, uint32_t(id))) {
				kern_log(LOG_ERR, "%s: Replicate Got bit index as %d on ifd=%s in use.\n",
				    fn, id, d->ifd_name);
				return ENOMEM;
			}
		} else {
			// The two searches tell the failures apart: with no id clear in active the PIC is full
			// and the answer is ENOSPC, while ids held back only by pending give ENOMEM, and a
			// retry can succeed once confirmations have cleared some.
			if (lowest_clear(cb, nullptr) < 0) {
				kern_log(LOG_CRIT,
				    "%s: Cannot accomodate a new bundle %s.%d, check bundle count and "
				    "commit config again\n",
				    fn, d->ifd_name, unit);
				return ENOSPC;
			}
			id = lowest_clear(cb, cb->pending);
			if (id < 0) {
				kern_log(LOG_DEBUG,
				    "%s: Old bundles are being freed retry bitstr=(0x%x,0x%x) "
				    "counters=(%d, %d, %d)\n",
				    fn, first_word(cb->active), first_word(cb->pending), cb->nactive,
				    cb->npending, cb->max_lsx_bundle);
				return ENOMEM;
			}
		}
		debug("%s %s op=%d bid=%d bistr=(0x%x,0x%x) counters=(%d, %d, %d)\n", fn,
		    d->ifd_name, op, id, first_word(cb->active), first_word(cb->pending),
		    cb->nactive, cb->npending, cb->max_lsx_bundle);
		// A replicated id outside the range passed over the in-use test above and is stopped here,
		// before it reaches set_bit.
		if (id < 0 || id >= cb->nids) {
			kern_log(LOG_CRIT, "%s Unit number can't exceed %d\n", d->ifd_name,
			    LSX_BID_IDS - 1);
			return EINVAL;
		}
		set_bit(cb->active, uint32_t(id));
		*bid = uint8_t(id);
		cb->nactive++;
		if (ml_debug(ML_DEBUG_MSGS))
			kern_log(LOG_DEBUG, "%s: LSX Active bundle count %d\n", fn, cb->nactive);
		return 0;
	}
	const uint32_t id = *bid;
	if (!bit_of(cb->active, id)) {
		kern_log(LOG_CRIT, "%s no such bid %d\n", d->ifd_name, int(id));
		return ENOENT;
	}
	debug("%s %s op=%d bid=%d bistr_active=0x%x\n", fn, d->ifd_name, op, int(id),
	    first_word(cb->active));
	// The id leaves active at once, but a free that is not immediate holds it in pending, so a
	// primary allocation passes over it until the confirmation comes. npending moves only when the
	// bit changes, which keeps it equal to the number of pending bits set.
	clear_bit(cb->active, id);
	cb->nactive--;
	const bool was_pending = bit_of(cb->pending, id);
	if (immediate) {
		if (was_pending) {
			clear_bit(cb->pending, id);
			cb->npending--;
		}
	} else if (!was_pending) {
		set_bit(cb->pending, id);
		cb->npending++;
	}
	return 0;
}

bool
lsx_bid_pending(uint32_t fpc, uint32_t pic, uint32_t bid)
{
	const lsx_bdl_cb *cb = if_pfe_lsx_get_bdl_cb_from_pic(fpc, pic);
	return cb != nullptr && bid < uint32_t(cb->nids) && bit_of(cb->pending, bid);
}

// Takes the PIC before the FPC, the reverse of lsx_bid_pending; swapped arguments would still
// compile and look up the wrong slot. The last argument is ignored.
int
if_pfe_lsx_bid_bitstring_alldone(uint32_t pic, uint32_t fpc, uint32_t bid, uint32_t)
{
	static const char fn[] = "if_pfe_lsx_bid_bitstring_alldone";
	lsx_bdl_cb *cb = if_pfe_lsx_get_bdl_cb_from_pic(fpc, pic);
	if (cb == nullptr)
		return ENOENT;
	// Only the confirmation of an id that awaits one moves the count: a
	// repeated or stray one leaves it alone.
	if (bid < uint32_t(cb->nids) && bit_of(cb->pending, bid)) {
		cb->npending--;
		debug("%s: ---- Active bundle count %d\n", fn, cb->nactive);
		clear_bit(cb->pending, bid);
		return 0;
	}
	kern_log(LOG_CRIT, "%s failed to find the bid %d for slot nic %d, pic %d\n", fn, int(bid),
	    int(fpc), int(pic));
	return ENOENT;
}

ls_bn *
if_pfe_lsx_bidnode_alloc(ifd *owner, ifl *l, uint8_t bid)
{
	return ls_bn_alloc(owner, l, bid);
}

int
if_pfe_lsx_bidtree_add(ifd *owner, ifl *l, uint8_t bid)
{
	lsx_bdl_cb *cb = cb_of_owner(owner, l);
	if (cb == nullptr || l == nullptr)
		return ENOMEM;
	return ls_bn_tree_add(&cb->root, owner, l, bid);
}

ifl *
if_pfe_lsx_bidtree_delete(ifd *owner, ifl *l, uint8_t bid)
{
	static const char fn[] = "if_pfe_lsx_bidtree_delete";
	lsx_bdl_cb *cb = cb_of_owner(owner, l);
	if (cb == nullptr) {
		kern_log(LOG_ERR, "%s: Null bundle control block\n", fn);
		return nullptr;
	}
	KASSERT(cb->root != nullptr, ("root != NULL"));
	ls_bn *x = ls_bn_tree_search(cb->root, bid);
	if (x == nullptr) {
		kern_log(LOG_ERR, "%s: Null bn pointer bid=%d\n", fn, int(bid));
		return nullptr;
	}
	// The node must match all three values, so a caller with an outdated id cannot remove the node
	// of another bundle. owner is compared as passed, not as the device cb_of_owner fell back to.
	if (x->bn_bid != bid || x->bn_ifd != owner || x->bn_ifl != l) {
		kern_log(LOG_ERR, "%s: mismatch bid=%d\n", fn, int(bid));
		return nullptr;
	}
	ls_bn_tree_remove(&cb->root, x);
	return l;
}

ifl *
if_pfe_lsx_bid2ifl(ifd *d, uint32_t bid)
{
	// Only the low 8 bits count: bid 261 looks up id 5.
	const uint8_t id = uint8_t(bid);
	lsx_bdl_cb *cb = d != nullptr ? if_pfe_lsx_get_bdl_cb_from_pic(d->ifd_fpc, d->ifd_picslot) :
	    nullptr;
	// The PIC's error counts are kept on its link-services block.
	bdl_cb *ls = d != nullptr ? if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot) : nullptr;
	return ls_bn_tree_lookup(cb != nullptr ? cb->root : nullptr, id, "if_pfe_lsx_bid2ifl", cb, d,
	    ls != nullptr ? &ls->cb_unknown : nullptr);
}

} // namespace kernel
