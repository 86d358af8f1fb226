// Weighted unicast list next hops. A list is shared: the same members with
// the same weights and balances in the same order are one list.

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_entry.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Resolves a request's weighted entries into a member array and uses that array as the key in
// rnhlist_root, so an equal request gets the existing list back. rnhlist_get_low_weights decides
// which members are active; the forwarding, per-prefix and MTU functions choose among those alone.
// The first request sets up the tree, and rnhlist_free panics if it finds no tree or cannot find
// its list there.
static patroot rnhlist_root;
static bool rnhlist_root_initialized;
static uint32_t rnhlist_rand = 0x2545F491;

static uint32_t
rnhlist_random()
{
	rnhlist_rand = rnhlist_rand * 1103515245u + 12345u;
	return rnhlist_rand >> 8;
}

// Returns the entry count, or a negative errno that rnhlist_request turns positive. Type 0 names
// an existing next hop, so it needs a non-zero index and nothing behind the fixed part.
static int
rnhlist_count_entries(const uint8_t *e, int len)
{
	auto check = [](const uint8_t *ent, int el) -> int {
		uint8_t type = ent[2];
		if (type == 0 && (host32_get(ent + 8) == 0 || el != RNHLIST_ENTRY_LEN))
			return EINVAL;
		if (type != 0 && type != 2 && type != 5 && type != 6 && type != 8)
			return EINVAL;
		return 0;
	};
	return rnh_entry_walk(e, len, {RNHLIST_ENTRY_LEN, true}, check);
}

void
rnhlist_free(rnh *nh)
{
	auto *l = reinterpret_cast<rnhlist *>(nh);
	if (!rnhlist_root_initialized)
		panic("rnhlist_free no list");
	if (!patricia_delete(&rnhlist_root, &l->rl_node))
		panic("rnhlist_free not in tree");
	rnh_delete(nh);
	for (int i = 0; i < l->rl_count; i++)
		rnh_unref(l->rl_members[i].nh);
	if (nh->rnh_ifstate == nullptr)
		free(l, M_RTNEXTHOP);
}

// The lowest weight marks the active members, but a lowest weight of 0 makes every member active.
// Weights 1, 5, 1 give weight 1 and count 2; weights 0, 5, 7 give 0 and 3. Callers divide by the
// count, which rnhlist_request keeps above zero by refusing fewer than two entries.
void
rnhlist_get_low_weights(const rnh *nh, uint16_t *weight, int *count)
{
	auto *l = reinterpret_cast<const rnhlist *>(nh);
	uint16_t w = 0xffff;
	for (int i = 0; i < l->rl_count; i++)
		if (l->rl_members[i].weight < w)
			w = l->rl_members[i].weight;
	int n = 0;
	for (int i = 0; i < l->rl_count; i++)
		if (w == 0 || l->rl_members[i].weight == w)
			n++;
	*weight = w;
	*count = n;
}

// Must apply the same test as rnhlist_get_low_weights, so that any n below its count finds a
// member. Weights 1, 5, 1 with n = 1 give the third member.
static rnh *
rnhlist_nth_active(const rnhlist *l, uint16_t w, int n)
{
	for (int i = 0; i < l->rl_count; i++)
		if (w == 0 || l->rl_members[i].weight == w)
			if (n-- == 0)
				return l->rl_members[i].nh;
	return nullptr;
}

int
rnhlist_output(rnh *nh, mbuf *m, int flags)
{
	auto *l = reinterpret_cast<rnhlist *>(nh);
	uint16_t w;
	int n;
	rnhlist_get_low_weights(nh, &w, &n);
	rnh *x = rnhlist_nth_active(l, w, int(rnhlist_random() % uint32_t(n)));
	x->rnh_packets++;
	if (m != nullptr)
		x->rnh_bytes += uint32_t(m_pkthdr(m).len);
	return x->rnh_output ? x->rnh_output(x, m, flags) : ifoutput_discard(x, m, flags);
}

rnh *
rnhlist_get_final_nh(const uint8_t *key, uint16_t plen, rnh *nh, int *multipath)
{
	auto *l = reinterpret_cast<rnhlist *>(nh);
	uint16_t w;
	int n;
	rnhlist_get_low_weights(nh, &w, &n);
	*multipath = w == 0 || n > 1;
	// Whole 32-bit words of the key are hashed, at least one: plen 24 reads 4 bytes, plen 33 reads
	// 8.
	unsigned bytes = plen == 0 ? 4 : (plen + 31u) / 32 * 4;
	uint8_t h = 0;
	for (unsigned i = 0; i < bytes; i++)
		h ^= uint8_t((key[i] << 4) | (key[i] >> 4));
	int pick = h % n;
	if (rnh *x = rnhlist_nth_active(l, w, pick))
		return x;
	kern_log(LOG_ERR, "Unlist %d failed to per-prefix hash properly - nhops=%d index=%u\n",
	    nh->rnh_index, l->rl_count, pick);
	return l->rl_members[0].nh;
}

// A member may resolve to a further next hop, so its own rnh_minmtu_fn is asked first. Members
// without an interface are passed over, and the list itself comes back when none qualifies.
rnh *
rnhlist_get_minmtu_rnh(rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_UNILIST)
		return nh;
	auto *l = reinterpret_cast<rnhlist *>(nh);
	uint16_t w;
	int n;
	rnhlist_get_low_weights(nh, &w, &n);
	rnh *best = nullptr;
	for (int i = 0; i < l->rl_count; i++) {
		if (w != 0 && l->rl_members[i].weight != w)
			continue;
		rnh *m = l->rl_members[i].nh;
		if (m != nullptr && m->rnh_minmtu_fn != nullptr)
			m = m->rnh_minmtu_fn(m);
		if (m == nullptr || m->rnh_iff == nullptr)
			continue;
		if (best == nullptr || m->rnh_iff->iff_mtu < best->rnh_iff->iff_mtu)
			best = m;
	}
	return best != nullptr ? best : nh;
}

int
rnhlist_request(rtb *t, int type, int len, const void *entries, uint32_t index, int af,
    rnh **out)
{
	*out = nullptr;
	if (type != RNH_UNILIST || entries == nullptr)
		return EINVAL;
	const auto *e = static_cast<const uint8_t *>(entries);
	int n = rnhlist_count_entries(e, len);
	if (n < 0)
		return -n;
	if (n < 2)
		return EINVAL;
	if (n > RNHLIST_MAX)
		return E2BIG;
	// The eight bytes past the members are part of the tree key; M_ZERO makes them equal in every
	// list.
	size_t size = sizeof(rnhlist) + n * sizeof(rnhlist_member) + 8;
	auto *l = static_cast<rnhlist *>(malloc(size, M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	if (l == nullptr)
		return ENOMEM;
	int error = 0;
	for (int i = 0; i < n; i++) {
		uint16_t el = host16_get(e);
		rnh *m = nullptr;
		rnh_member_ref s = {e[2], e[3], host32_get(e + 4), host32_get(e + 8),
		    el > RNHLIST_ENTRY_LEN ? e + RNHLIST_ENTRY_LEN : nullptr, nullptr};
		error = rnh_member_find(t, s, (1u << RNH_UNICAST) | (1u << RNH_INDIRECT) |
		    (1u << RNH_HOLD) | (1u << RNH_LOCAL), af, &m);
		if (error != 0)
			break;
		l->rl_members[i] = {m, host16_get(e + 92), host16_get(e + 94)};
		e += (el + 3) & ~3;
	}
	if (error != 0) {
		// The list holds no references on its members yet, so there are none to drop here.
		free(l, M_RTNEXTHOP);
		return error;
	}
	l->rl_count = uint16_t(n);
	uint16_t keylen = uint16_t(n * sizeof(rnhlist_member) + 8);
	if (!rnhlist_root_initialized) {
		(void)patricia_root_init(&rnhlist_root, false, 0, 0);
		rnhlist_root_initialized = true;
	}
	static_assert(offsetof(rnhlist, rl_members) - offsetof(rnhlist, rl_node) -
	    sizeof(patnode) == 0, "member array follows the tree node");
	// On a hit the requested index goes unused: the caller gets the existing list under the index
	// it already has.
	if (patnode *x = patricia_get(&rnhlist_root, keylen, l->rl_members)) {
		free(l, M_RTNEXTHOP);
		*out = reinterpret_cast<rnh *>(reinterpret_cast<char *>(x) - offsetof(rnhlist, rl_node));
		return 0;
	}
	error = rnh_index_alloc(&l->base, index, index ? NHID_REGULAR : NHID_EXTENDED);
	if (error != 0) {
		free(l, M_RTNEXTHOP);
		return error;
	}
	patricia_node_init_length(&l->rl_node, keylen);
	if (!patricia_add(&rnhlist_root, &l->rl_node))
		panic("rnhlist_request unable to add to tree");
	l->base.rnh_type = RNH_UNILIST;
	l->base.rnh_flags = RNHF_REFCOUNTED;
	l->base.rnh_output = rnhlist_output;
	l->base.rnh_minmtu_fn = rnhlist_get_minmtu_rnh;
	l->base.rnh_freefn = rnhlist_free;
	l->base.rnh_iff = (af > 0 && af <= AF_MAX_RT) ? iff_by_index(0, af) : nullptr;
	// One reference per slot, so a next hop listed twice holds two, and rnhlist_free drops them
	// the same way. They are taken after the last step that can return an error.
	for (int i = 0; i < n; i++)
		rnh_ref(l->rl_members[i].nh);
	rnh_attach(&l->base);
	*out = &l->base;
	return 0;
}

// Operation 1 finds or creates the list and stamps the owner byte, on a reused list too; operation
// 3 deletes nh.
int
rnh_unilist_request(int op, uint16_t table, int af, uint32_t index, const void *entries,
    int type, int len, uint8_t owner, uint32_t adder, rnh *nh, rnh **result,
    const rnh_req *req)
{
	switch (op) {
	case 1: {
		if (int error = rnh_af_options_check(req))
			return error;
		rtb *t = rt_table_find(af, table);
		int error = rnhlist_request(t, type, len, entries, index, af, result);
		if (error != 0)
			return error;
		(*result)->rnh_owner_byte = owner;
		return rnh_dc_post_add(adder, result, req);
	}
	case 3:
		return rnh_dc_delete_processing(adder, nh);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
