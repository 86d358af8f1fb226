// Bundle ids of link-services PICs (ls_bid.h).

#include "netwan/ls/ls_bid.h"
#include "netwan/ls/lsx_bid.h"

#include "net/if_var.h"
#include "net/route/radix.h"
#include "sys/errno.h"
#include "sys/keytree.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Hands out bundle numbers for each PIC slot from a bit string and finds a bundle's unit again by
// its number in a key tree. Both hang off a bdl_cb in one table indexed by slot, which
// ls_bdl_cb_attach must allocate first. if_pfe_ls_bid_bitstring_op takes a number or releases it,
// at once or pending until if_pfe_ls_bid_bitstring_del confirms it; the bidtree calls add and
// remove the unit under that number, and if_pfe_ls_bid2ifl looks it up. Devices of the extended
// module are passed on to the lsx functions.
ls_peer_counts *(*ls_peer_counts_of)(ifl *l);

namespace {

bdl_cb *ls_bdl_cb_list;
// The count of regular FPC rows and also the index of the pseudo slot's row behind them. It is 0
// until the attach succeeds.
uint32_t ls_bdl_fpcs;

using tree = keytree<keytree_members<ls_bn, uint16_t, &ls_bn::bn_bid, &ls_bn::bn_bit,
    &ls_bn::bn_left, &ls_bn::bn_right>>;

template <typename... A>
void
debug(const char *fmt, A... args)
{
	if (ml_debug(ML_DEBUG_CFG))
		kern_log(LOG_DEBUG, fmt, args...);
}

bool
bit_of(const bdl_cb *cb, int id)
{
	// Id 13 is bit 5 of byte 1. The bit helpers check neither the id nor cb_bits, so callers must
	// have tested both.
	return (cb->cb_bits[id / 8] >> (id % 8) & 1) != 0;
}
void
set_bit(bdl_cb *cb, int id)
{
	cb->cb_bits[id / 8] |= uint8_t(1u << (id % 8));
}
void
clear_bit(bdl_cb *cb, int id)
{
	cb->cb_bits[id / 8] &= uint8_t(~(1u << (id % 8)));
}

// The lowest clear bit below the id count, or LS_BID_NONE.
uint16_t
lowest_clear(const bdl_cb *cb)
{
	for (int i = 0; i < LS_BID_BYTES; i++) {
		if (cb->cb_bits[i] == 0xff)
			continue;
		// A full byte was skipped above, so the complement is never zero, for which __builtin_ctz
		// is undefined. Bytes 0xff, 0x07 give 8 + 3 = 11.
		const int id = 8 * i + __builtin_ctz(~unsigned(cb->cb_bits[i]));
		return id < cb->cb_nids ? uint16_t(id) : LS_BID_NONE;
	}
	return LS_BID_NONE;
}

int
lowest_set(const bdl_cb *cb)
{
	for (int i = 0; i < LS_BID_BYTES; i++)
		if (cb->cb_bits[i] != 0)
			return 8 * i + __builtin_ctz(cb->cb_bits[i]);
	return -1;
}

bdl_cb *
cb_of_owner(ifd *owner, ifl *l)
{
	// The owner device decides when there is one, otherwise the unit's device. This lookup never
	// creates a bit string.
	ifd *d = owner != nullptr ? owner : l != nullptr ? l->ifl_ifd : nullptr;
	return d != nullptr ? if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot) : nullptr;
}

} // namespace

void
ls_bn_link_stats(ifl *l, ls_bn *n)
{
	n->bn_mark = LS_BN_MARK;
	// The unit counts into the node from here on, and its former pointer is kept so that it can be
	// put back.
	n->bn_saved = l->ifl_counters;
	l->ifl_counters = n->bn_stats;
}

void
ls_bn_unlink_stats(ifl *l, ls_bn *n)
{
	// Restores only a pointer that still names this node; one that was replaced in the meantime is
	// left alone.
	if (l->ifl_counters == n->bn_stats)
		l->ifl_counters = n->bn_saved;
}

ls_bn *
ls_bn_alloc(ifd *owner, ifl *l, uint16_t bid)
{
	auto *n = static_cast<ls_bn *>(malloc(sizeof(ls_bn), M_RNODE, M_NOWAIT | M_ZERO));
	if (n == nullptr)
		return nullptr;
	n->bn_bit = KEYTREE_LEAF;
	n->bn_bid = bid;
	n->bn_ifd = owner;
	n->bn_ifl = l;
	return n;
}

int
ls_bn_tree_add(ls_bn **root, ifd *owner, ifl *l, uint16_t bid)
{
	// The two errors tell a number held by another device from one this device already holds.
	// Either way, and when memory runs out, the tree and the unit's counters stay untouched.
	if (ls_bn *x = tree::find(*root, bid); x != nullptr)
		return x->bn_ifd != owner ? EADDRINUSE : EEXIST;
	ls_bn *n = ls_bn_alloc(owner, l, bid);
	if (n == nullptr)
		return ENOMEM;
	tree::insert(root, n);
	ls_bn_link_stats(l, n);
	return 0;
}

ls_bn *
ls_bn_tree_search(ls_bn *root, uint16_t bid)
{
	return tree::search(root, bid);
}

void
ls_bn_tree_remove(ls_bn **root, ls_bn *x)
{
	(void)tree::remove(root, x);
	// The unit's counter pointer must leave the node before the free, or it would point into freed
	// memory.
	if (x->bn_ifl != nullptr)
		ls_bn_unlink_stats(x->bn_ifl, x);
	free(x, M_RNODE);
}

void
ls_bn_tree_release(ls_bn **root)
{
	// Each removal updates the root, so the loop ends once the tree is empty.
	while (ls_bn *n = *root)
		ls_bn_tree_remove(root, n);
}

ifl *
ls_bn_tree_lookup(ls_bn *root, uint16_t bid, const char *fn, const void *cb, const ifd *d,
    uint64_t *unknown)
{
	ls_bn *n = tree::find(root, bid);
	ifl *l = n != nullptr ? n->bn_ifl : nullptr;
	// Flag bits 0, 1 and 3 must all be clear: flags of 0x04 pass, 0x02 does not.
	if (l != nullptr && (l->ifl_flags & 0x0b) == 0)
		return l;
	kern_log(LOG_DEBUG, "%s failed: bdl_cbp %p, bid %d, ifd %s, ifl_flags 0x%x\n", fn, cb,
	    int(bid), d != nullptr ? d->ifd_name : "null ifd", l != nullptr ? l->ifl_flags : ~0u);
	// Counts only numbers without a unit; a unit refused for its flags is logged but not counted.
	if (l == nullptr && unknown != nullptr)
		++*unknown;
	return nullptr;
}

int
ls_bdl_cb_attach()
{
	if (ls_bdl_cb_list != nullptr)
		return 0;
	// One row more, for the pseudo slot.
	const size_t n = size_t(vlx_router_max_fpc_slots + 1) * LS_PICS_PER_FPC;
	ls_bdl_cb_list = static_cast<bdl_cb *>(
	    malloc(n * sizeof(bdl_cb), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (ls_bdl_cb_list == nullptr)
		return ENOMEM;
	ls_bdl_fpcs = vlx_router_max_fpc_slots;
	return 0;
}

void
ls_bdl_cb_release(bdl_cb *cb)
{
	// The nodes go first, which gives their units the old counters back, before the block that
	// holds the root is wiped.
	ls_bn_tree_release(&cb->cb_root);
	if (cb->cb_bits != nullptr)
		free(cb->cb_bits, M_DEVBUF);
	*cb = bdl_cb{};
}

bdl_cb *
if_pfe_ls_get_bdl_cb_list(uint32_t fpc, uint32_t pic)
{
	// The PIC names these slots: the table is bounded here, not trusted.
	if (fpc == LS_PSEUDO_FPC)
		fpc = ls_bdl_fpcs;
	else if (fpc >= ls_bdl_fpcs)
		return nullptr;
	// Before the attach the pseudo slot maps to row 0 and passes the test above, so the missing
	// table has to be caught here.
	if (ls_bdl_cb_list == nullptr || pic >= LS_PICS_PER_FPC)
		return nullptr;
	return &ls_bdl_cb_list[fpc * LS_PICS_PER_FPC + pic];
}

int
if_pfe_ls_get_max_bundle(const ifd *d)
{
	if (d == nullptr)
		return 0;
	switch (d->ifd_pictype) {
	case 566: case 611: case 619: case 635: case 657: case 663: case 674: case 678:
	case 679: case 680:
		return 1023;
	case 580: case 612:
		return 32;
	case 581: case 613:
		return 4;
	case 660:
		return 48;
	default:
		kern_log(LOG_CRIT, "%s: invalid ifm_i2c_id %d\n", d->ifd_name, d->ifd_pictype);
		// Zero leaves the device without a bit string in if_pfe_ls_get_bdl_cb, and taking a number
		// then fails.
		return 0;
	}
}

bdl_cb *
if_pfe_ls_get_bdl_cb(ifd *d)
{
	if (d == nullptr)
		return nullptr;
	bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot);
	// The bit string marks a block as set up. It is made on first use, and again after the last
	// number was confirmed free.
	if (cb == nullptr || cb->cb_bits != nullptr)
		return cb;
	// Ids in use and nodes of a freed bit string are all gone: nothing of
	// the block survives but the device.
	ifd *owner = cb->cb_ifd;
	// The health value is carried over the wipe together with the device.
	const uint32_t health = cb->cb_health;
	*cb = bdl_cb{};
	cb->cb_ifd = owner;
	cb->cb_health = health;
	cb->cb_nids = LS_BID_IDS;
	cb->cb_limit = if_pfe_ls_get_max_bundle(d);
	if (cb->cb_limit == 0)
		return cb;
	cb->cb_bits = static_cast<uint8_t *>(malloc(LS_BID_BYTES, M_DEVBUF, M_NOWAIT | M_ZERO));
	if (cb->cb_bits == nullptr) {
		kern_log(LOG_CRIT, "%s: No memory for index allocation\n", d->ifd_name);
		return nullptr;
	}
	// Number 0 is reserved on these devices. It does not raise cb_active, so the limit applies
	// only to numbers handed out.
	if (ls_porttype_lsq(d->ifd_type))
		set_bit(cb, 0);
	return cb;
}

int
if_pfe_ls_bid_bitstring_op(ifd *d, ifl *l, int op, uint16_t *bid, bool immediate,
    int replicated)
{
	static const char fn[] = "if_pfe_ls_bid_bitstring_op";
	// Op 1 takes a number and returns it through bid, op 3 releases the one in bid, and other ops
	// do nothing.
	if (op != 1 && op != 3)
		return 0;
	if (d == nullptr && l != nullptr)
		d = l->ifl_ifd;
	// Devices of the extended module number their bundles on its block.
	if (lsx_ifd(d)) {
		uint8_t id = bid != nullptr ? uint8_t(*bid) : 0;
		// Tests the full 16-bit number, since the copy above is cut to 8 bits: 261 would otherwise
		// release 5.
		if (op == 3 && (bid == nullptr || *bid >= LSX_BID_IDS))
			return ENOENT;
		const int e = if_pfe_lsx_bid_bitstring_op(d, l, op, &id, immediate, replicated);
		if (e == 0 && bid != nullptr)
			*bid = id;
		return e;
	}
	// A null device gives a null block, so d can be used without a test from here on.
	bdl_cb *cb = if_pfe_ls_get_bdl_cb(d);
	if (cb == nullptr)
		return ENOMEM;
	const bool lsq = ls_porttype_lsq(d->ifd_type);
	const uint32_t unit = l != nullptr ? l->ifl_unit : 0;
	if (op == 1) {
		if (cb->cb_active >= cb->cb_limit || cb->cb_bits == nullptr) {
			// Released numbers stay in cb_active until they are confirmed. With a limit of 4, 4
			// active and 1 pending, the caller gets ENOMEM and may retry; with none pending it
			// gets ENOSPC.
			if (cb->cb_pending > 0) {
				kern_log(LOG_DEBUG, "%s: Old bundles are being freed, retry (%d, %d, %d)\n",
				    fn, cb->cb_active, cb->cb_pending, cb->cb_limit);
				return ENOMEM;
			}
			kern_log(LOG_CRIT,
			    "%s: Cannot accomodate a new bundle %s.%d, check bundle count and commit "
			    "config again\n",
			    fn, d->ifd_name, int(unit));
			return ENOSPC;
		}
		uint32_t id;
		// A replicated bundle must get exactly the number it is given, so a taken one is an error
		// and no other is searched for.
		if (replicated != LS_BID_PRIMARY) {
			id = uint32_t(replicated);
			if (id < uint32_t(LS_BID_IDS) && bit_of(cb, int(id))) {
				kern_log(LOG_ERR, "%s:Replicate Got bit index as %d on ifd=%s in use.\n",
				    fn, int(id), d->ifd_name);
				return ENOMEM;
			}
		} else {
			id = lowest_clear(cb);
			// Should the reserved bit be found clear, it is set again and the search repeated, so
			// 0 is not handed out here.
			if (id == 0 && lsq) {
				debug("%s: got index 0 for %s.%u, get one more index \n", fn, d->ifd_name,
				    unit);
				set_bit(cb, 0);
				id = lowest_clear(cb);
			}
			if (id == LS_BID_NONE) {
				debug("%s can't find empty bundle index temporarily.\n", d->ifd_name);
				return ENOMEM;
			}
		}
		// Reached by a replicated number that is too large, which skipped the in-use test above;
		// the search yields only numbers in range.
		if (id >= uint32_t(LS_BID_IDS)) {
			kern_log(LOG_CRIT, "%s unit number can't exceed %d\n", d->ifd_name,
			    cb->cb_nids - 1);
			return EINVAL;
		}
		uint32_t w;
		__builtin_memcpy(&w, cb->cb_bits, 4);
		debug("%s %s op=%d bid=%d bistr=0x%x\n", fn, d->ifd_name, op, int(id), w);
		set_bit(cb, int(id));
		if (bid != nullptr)
			*bid = uint16_t(id);
		cb->cb_active++;
		debug("%s: Active bundle count %d\n", fn, cb->cb_active);
		return 0;
	}
	const int id = bid != nullptr ? *bid : -1;
	if (cb->cb_bits == nullptr || id < 0 || id >= LS_BID_IDS || !bit_of(cb, id)) {
		kern_log(LOG_CRIT, "%s no such bid %d\n", d->ifd_name, id);
		return ENOENT;
	}
	uint32_t w;
	__builtin_memcpy(&w, cb->cb_bits, 4);
	debug("%s %s op=%d bid=%d bistr=0x%x\n", fn, d->ifd_name, op, id, w);
	const uint8_t mask = uint8_t(1u << (id % 8));
	if (immediate) {
		clear_bit(cb, id);
		cb->cb_active--;
		cb->cb_released[id / 8] &= uint8_t(~mask);
	} else if (!(cb->cb_released[id / 8] & mask)) {
		// The number stays set and active, so it cannot be handed out again before the
		// confirmation. The mark keeps a repeated release from counting twice as pending.
		cb->cb_released[id / 8] |= mask;
		cb->cb_pending++;
	}
	return 0;
}

int
if_pfe_ls_bid_bitstring_del(uint32_t pic, uint32_t fpc, uint16_t bid, uint32_t porttype)
{
	static const char fn[] = "if_pfe_ls_bid_bitstring_del";
	// The slot arguments arrive here as pic, fpc, while the lookups take fpc, pic.
	if (lsx_bid_pending(fpc, pic, bid))
		return if_pfe_lsx_bid_bitstring_alldone(pic, fpc, bid, porttype);
	bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(fpc, pic);
	if (cb == nullptr || cb->cb_bits == nullptr)
		return 0;
	if (bid >= LS_BID_IDS || !bit_of(cb, bid)) {
		kern_log(LOG_CRIT, "%s no such bid %d for slot nic %d, pic %d\n", fn, int(bid),
		    int(fpc), int(pic));
		return ENOENT;
	}
	// The pending count moves only for an id that was released, and no
	// confirmation drives a count below zero.
	const uint8_t mask = uint8_t(1u << (bid % 8));
	if (cb->cb_active > 0)
		cb->cb_active--;
	if ((cb->cb_released[bid / 8] & mask) && cb->cb_pending > 0)
		cb->cb_pending--;
	cb->cb_released[bid / 8] &= uint8_t(~mask);
	debug("%s: ---- Active bundle count %d\n", fn, cb->cb_active);
	clear_bit(cb, bid);
	const bool lsq = ls_porttype_lsq(porttype);
	// The reserved bit is taken out so that it does not hide an otherwise empty string. If 0 and 5
	// were set and 5 is confirmed, nothing is left and the string is freed; if 9 is also set, 0 is
	// reserved again below.
	if (lsq)
		clear_bit(cb, 0);
	const int low = lowest_set(cb);
	if (low < 0 || low >= cb->cb_nids) {
		debug("%s:  Last bit cleared for pic %u nic %u porttype %u\n", fn, pic, fpc, porttype);
		free(cb->cb_bits, M_DEVBUF);
		// The null pointer makes the next if_pfe_ls_get_bdl_cb build the block afresh.
		cb->cb_bits = nullptr;
	} else if (lsq) {
		set_bit(cb, 0);
	}
	return 0;
}

int
if_pfe_ls_bidtree_add(ifd *owner, ifl *l, uint16_t bid)
{
	if (lsx_ifd(owner != nullptr ? owner : l != nullptr ? l->ifl_ifd : nullptr))
		return bid < LSX_BID_IDS ? if_pfe_lsx_bidtree_add(owner, l, uint8_t(bid)) : EINVAL;
	bdl_cb *cb = cb_of_owner(owner, l);
	if (cb == nullptr)
		return ENOMEM;
	return ls_bn_tree_add(&cb->cb_root, owner, l, bid);
}

ifl *
if_pfe_ls_bidtree_delete(ifd *owner, ifl *l, uint16_t bid)
{
	if (lsx_ifd(owner != nullptr ? owner : l != nullptr ? l->ifl_ifd : nullptr))
		return bid < LSX_BID_IDS ? if_pfe_lsx_bidtree_delete(owner, l, uint8_t(bid)) : nullptr;
	bdl_cb *cb = cb_of_owner(owner, l);
	ls_bn *x = cb != nullptr ? tree::find(cb->cb_root, bid) : nullptr;
	// Configuration keeps id and tree in step; a mismatch is reported, not
	// trusted.
	if (x == nullptr || x->bn_ifd != owner || x->bn_ifl != l) {
		kern_log(LOG_ERR, "if_pfe_ls_bidtree_delete: bid %d not in the tree\n", int(bid));
		return nullptr;
	}
	ls_bn_tree_remove(&cb->cb_root, x);
	return l;
}

ifl *
if_pfe_ls_bid2ifl(ifd *d, uint16_t bid)
{
	if (lsx_ifd(d))
		return if_pfe_lsx_bid2ifl(d, bid);
	bdl_cb *cb = d != nullptr ? if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot) : nullptr;
	// Without a block the lookup runs on an empty tree, so the failure is still logged and null
	// comes back.
	return ls_bn_tree_lookup(cb != nullptr ? cb->cb_root : nullptr, bid, "if_pfe_ls_bid2ifl", cb,
	    d, cb != nullptr ? &cb->cb_unknown : nullptr);
}

uint16_t
if_pfe_ls_peer_count(uint32_t lo, uint32_t hi)
{
	// One bit is one peer, 48 at most: lo 0x5 and hi 0x10001 give 2 + 1 = 3, as bit 16 of hi is
	// masked off.
	return uint16_t(__builtin_popcount(lo) + __builtin_popcount(hi & 0xffff));
}

namespace {

// A count of the unit's (null: none, reads 0), set to n or moved by add.
uint16_t
count(ifl *l, uint16_t ls_peer_counts::*which, int n, int add)
{
	ls_peer_counts *c = l != nullptr && ls_peer_counts_of != nullptr ? ls_peer_counts_of(l) : nullptr;
	// The hook may be unset or have no counts for the unit; a set is then dropped without notice.
	if (c == nullptr)
		return 0;
	// A negative n leaves the count as it is, so -1 with add 0 is a read and -1 with add 1 turns 3
	// into 4. The sum is cut to 16 bits and wraps from 65535 to 0.
	if (n >= 0)
		c->*which = uint16_t(n);
	c->*which = uint16_t(c->*which + add);
	return c->*which;
}

} // namespace

using pc = ls_peer_counts;
void if_pfe_ls_set_peer_requests(ifl *l, uint16_t n) { (void)count(l, &pc::pc_requests, n, 0); }
uint16_t if_pfe_ls_get_peer_requests(ifl *l) { return count(l, &pc::pc_requests, -1, 0); }
void if_pfe_ls_set_peer_replies(ifl *l, uint16_t n) { (void)count(l, &pc::pc_replies, n, 0); }
uint16_t if_pfe_ls_get_peer_replies(ifl *l) { return count(l, &pc::pc_replies, -1, 0); }
uint16_t if_pfe_ls_inc_peer_replies(ifl *l) { return count(l, &pc::pc_replies, -1, 1); }

} // namespace kernel
