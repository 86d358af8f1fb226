// Indexed next hops: a slot number the forwarding engines derive from each
// packet picks a member (a unicast or hold next hop, or a unicast list when
// several entries share a slot); a default slot takes the rest. Shared by
// their slot-to-member mapping, kept in one tree keyed by it.

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_entry.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int rnhidxd_board_slots = 4;
static patroot rnh_idxd_root;
static bool rnh_idxd_root_initialized;

// Slot number as kept: the default slot sorts last.
static inline uint32_t
idxd_slot_key(uint32_t slot)
{
	return slot == RNHIDXD_DEFAULT_SLOT ? RNHIDXD_MAXSLOTS : slot;
}

// Checks every entry; returns the number of entries or -error.
static int
idxd_check_entries(const uint8_t *e, int len)
{
	auto check = [](const uint8_t *ent, int el) -> int {
		uint8_t type = ent[2];
		if (type == 0) {
			if (host32_get(ent + 8) == 0 || el != RNHIDXD_ENTRY_LEN)
				return EINVAL;
		} else if (type != RNH_UNICAST && type != RNH_HOLD) {
			return EINVAL;
		}
		if (host16_get(ent + 24) != 0)
			return EINVAL;
		uint32_t slot = host32_get(ent + 20);
		// Numbered slots run from 0 to one below the board's count.
		if (slot != RNHIDXD_DEFAULT_SLOT && slot >= uint32_t(rnhidxd_board_slots))
			return EINVAL;
		return 0;
	};
	return rnh_entry_walk(e, len, {RNHIDXD_ENTRY_LEN, true}, check);
}

// The 100-byte list entry form of an indexed entry, with its rewrite.
static int
idxd_to_list_entry(const uint8_t *e, uint8_t *out)
{
	uint16_t el = host16_get(e);
	int rwlen = el - RNHIDXD_ENTRY_LEN;
	uint16_t ll = uint16_t(RNHLIST_ENTRY_LEN + rwlen);
	memset(out, 0, (ll + 3) & ~3);
	memcpy(out, &ll, 2);
	out[2] = e[2];
	out[3] = e[3];
	memcpy(out + 4, e + 4, 12);		// interface, member and assigned indexes
	memcpy(out + 16, e + 28, RNH_TAG_BYTES);
	memcpy(out + 92, e + 104, 6);		// weight, balance, token
	if (rwlen > 0)
		memcpy(out + RNHLIST_ENTRY_LEN, e + RNHIDXD_ENTRY_LEN, size_t(rwlen));
	return (ll + 3) & ~3;
}

static rnhidxd *
idxd_of(patnode *n)
{
	return reinterpret_cast<rnhidxd *>(reinterpret_cast<char *>(n) - offsetof(rnhidxd, ix_node));
}

int
rnhidxd_request(rtb *t, int type, int len, const void *entries, uint32_t index, int af,
    rnh **result)
{
	*result = nullptr;
	if (t == nullptr)
		return ENOPROTOOPT;
	if (type != RNH_INDEXED || entries == nullptr)
		return EINVAL;
	const auto *base = static_cast<const uint8_t *>(entries);
	int n = idxd_check_entries(base, len);
	if (n < 0)
		return -n;
	// Entries per slot, and where the first entry of each slot is.
	int per_slot[RNHIDXD_MAXSLOTS + 1] = {};
	const uint8_t *first[RNHIDXD_MAXSLOTS + 1] = {};
	const uint8_t *e = base;
	for (int i = 0; i < n; i++) {
		uint32_t k = idxd_slot_key(host32_get(e + 20));
		if (per_slot[k]++ == 0)
			first[k] = e;
		e = rnh_entry_next(e);
	}
	int used = 0;
	for (int k = 0; k <= RNHIDXD_MAXSLOTS; k++)
		used += per_slot[k] != 0;
	bool has_default = per_slot[RNHIDXD_MAXSLOTS] != 0;
	if (!has_default && used != rnhidxd_board_slots)
		return EINVAL;
	if (used < 2)
		return EINVAL;
	if (used > rnhidxd_board_slots)
		return E2BIG;

	rnh *members[RNHIDXD_MAXSLOTS + 1] = {};
	int error = 0;
	for (int k = 0; k <= RNHIDXD_MAXSLOTS && error == 0; k++) {
		if (per_slot[k] == 0)
			continue;
		rnh *m = nullptr;
		if (per_slot[k] >= 2) {
			// Several entries: the slot's member is a unicast list of them.
			size_t cap = size_t(per_slot[k]) * (RNHLIST_ENTRY_LEN + 256);
			auto *buf = static_cast<uint8_t *>(malloc(cap, M_TEMP, M_NOWAIT));
			if (buf == nullptr) {
				error = ENOMEM;
				break;
			}
			int blen = 0;
			e = base;
			for (int i = 0; i < n; i++) {
				if (idxd_slot_key(host32_get(e + 20)) == uint32_t(k))
					blen += idxd_to_list_entry(e, buf + blen);
				e = rnh_entry_next(e);
			}
			error = rnhlist_request(t, RNH_UNILIST, blen, buf, host32_get(first[k] + 16), af, &m);
			free(buf, M_TEMP);
		} else {
			const uint8_t *f = first[k];
			rnh_member_ref s = {f[2], f[3], host32_get(f + 4), host32_get(f + 8),
			    host16_get(f) > RNHIDXD_ENTRY_LEN ? f + RNHIDXD_ENTRY_LEN : nullptr, f + 28};
			error = rnh_member_find(t, s, (1u << RNH_UNICAST) | (1u << RNH_HOLD) |
			    (1u << RNH_UNILIST), af, &m);
		}
		if (error == 0) {
			// Held from here on: a failure later gives it back.
			rnh_ref(m);
			members[k] = m;
		}
	}
	auto release_members = [&] {
		for (rnh *m : members)
			rnh_unref(m);
	};
	if (error != 0) {
		release_members();
		return error;
	}
	// Slots ascending, each with its member index.
	uint32_t slots[RNHIDXD_MAXSLOTS + 1];
	rnh *sorted[RNHIDXD_MAXSLOTS + 1];
	uint64_t key[RNHIDXD_MAXSLOTS + 2] = {};
	int c = 0;
	for (int k = 0; k <= RNHIDXD_MAXSLOTS; k++) {
		if (members[k] == nullptr)
			continue;
		slots[c] = uint32_t(k);
		sorted[c] = members[k];
		key[c] = uint64_t(k) << 32 | members[k]->rnh_index;
		c++;
	}
	uint16_t keylen = uint16_t((c + 1) * sizeof(uint64_t));
	if (!rnh_idxd_root_initialized) {
		(void)patricia_root_init(&rnh_idxd_root, true, 0, 0);
		rnh_idxd_root_initialized = true;
	}
	if (patnode *x = patricia_get(&rnh_idxd_root, keylen, key)) {
		rnhidxd *found = idxd_of(x);
		if (vlx_cap_p->is_state_replica && index != 0 && index != found->base.rnh_index)
			panic("%s:indexed mismatch %d %d\n", "rnhidxd_request", int(index),
			    int(found->base.rnh_index));
		release_members();
		*result = &found->base;
		return 0;
	}
	size_t size = sizeof(rnhidxd) + size_t(c) * sizeof(rnh *) + keylen;
	auto *ix = static_cast<rnhidxd *>(malloc(size, M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	if (ix == nullptr) {
		release_members();
		return ENOMEM;
	}
	error = rnh_index_alloc(&ix->base, index, NHID_REGULAR);
	if (error != 0) {
		free(ix, M_RTNEXTHOP);
		release_members();
		return error;
	}
	auto *keyp = reinterpret_cast<uint64_t *>(&ix->ix_members[c]);
	memcpy(keyp, key, keylen);
	ix->ix_key = keyp;
	memcpy(ix->ix_slots, slots, sizeof(uint32_t) * size_t(c));
	memcpy(ix->ix_members, sorted, sizeof(rnh *) * size_t(c));
	ix->ix_count = uint16_t(c);
	patricia_node_init_length(&ix->ix_node, keylen);
	if (!patricia_add(&rnh_idxd_root, &ix->ix_node))
		panic("rnhidxd_request unable to add to tree");
	rnh *nh = &ix->base;
	nh->rnh_type = RNH_INDEXED;
	nh->rnh_flags = RNHF_REFCOUNTED;
	nh->rnh_output = rnhidxd_output;
	nh->rnh_freefn = rnhidxd_free;
	nh->rnh_table = t->rtb_index;
	nh->rnh_iff = iff_find(iflocal_find(t->rtb_index), af);
	if (nh->rnh_iff != nullptr) {
		// Given back by rnh_delete.
		t->rtb_refs++;
		nh->rnh_kflags |= RNHKF_TABLE_REF;
	}
	rnh_attach(nh);
	*result = nh;
	return 0;
}

void
rnhidxd_free(rnh *nh)
{
	auto *ix = reinterpret_cast<rnhidxd *>(nh);
	if (!rnh_idxd_root_initialized || rnh_idxd_root.root == nullptr)
		panic("rnhidxd_free no list");
	if (!patricia_delete(&rnh_idxd_root, &ix->ix_node))
		panic("rnhidxd_free not in tree");
	rnh_delete(nh);
	for (int i = 0; i < ix->ix_count; i++)
		rnh_unref(ix->ix_members[i]);
	if (nh->rnh_ifstate == nullptr)
		free(ix, M_RTNEXTHOP);
}

int
rnhidxd_output(rnh *nh, mbuf *m, int flags)
{
	auto *ix = reinterpret_cast<rnhidxd *>(nh);
	rnh *x = ix->ix_members[arc4random() % ix->ix_count];
	x->rnh_packets++;
	if (m != nullptr)
		x->rnh_bytes += uint32_t(m_pkthdr(m).len);
	return x->rnh_output ? x->rnh_output(x, m, flags) : ifoutput_discard(x, m, flags);
}

int
rtnhidxd_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *))
{
	if (nh == nullptr || nh->rnh_type != RNH_INDEXED)
		return EINVAL;
	auto *ix = reinterpret_cast<rnhidxd *>(nh);
	for (int i = 0; i < ix->ix_count; i++)
		if (rnh_traverse(ix->ix_members[i], ctx, fn) != 0)
			return EINVAL;
	return 0;
}

rnh *
rtnhidxd_get_default_fwd_nh(rt *route, rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_INDEXED)
		return nullptr;
	auto *ix = reinterpret_cast<rnhidxd *>(nh);
	if (ix->ix_count == 0)
		return nullptr;
	rnh *m = ix->ix_members[0];
	if (m->rnh_type == RNH_UNILIST && route != nullptr) {
		int multipath;
		return rnhlist_get_final_nh(route->rt_key, route->rt_plen, m, &multipath);
	}
	return m;
}

int
rnh_idxd_handle_request(int op, uint16_t table, int af, uint32_t index, const void *entries,
    int type, int len, uint8_t owner, uint32_t adder, rnh *nh, rnh **result,
    const rnh_req *req)
{
	switch (op) {
	case 1: {
		if (int error = rnh_af_options_check(req))
			return error;
		int error = rnhidxd_request(rt_table_find(af, table), type, len, entries, index, af,
		    result);
		if (error != 0)
			return error;
		(*result)->rnh_owner_byte = owner;
		return rnh_dc_post_add(adder, result, req);
	}
	case 2:
		if (!vlx_cap_p->is_state_replica || rnh_is_private(nh))
			return EOPNOTSUPP;
		return rnh_dc_change_processing(nh, req);
	case 3:
		return rnh_dc_delete_processing(adder, nh);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
