// Sample next hops: copies of sampled traffic to 2 to 16 unicast members,
// with the sampling instance's name. Sample next hops with the same
// members are one, kept in a tree keyed by the sorted member array.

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

// Builds, shares and runs next hops that send one packet to several members. A request's entries
// are checked, resolved to referenced members and sorted by index, and the resulting pointer array
// is looked up in the patricia tree, so the same set in any order finds the same record. A new
// record takes over the member references and gives them back in rnh_sample_free. Output, MTU
// choice and traversal then walk the first rs_count members. The entry readers at the end decode
// the same packed layout for callers that step through a list.
static patroot rnh_sample_root;
static bool rnh_sample_root_initialized;
static_assert(offsetof(rnh_sample, rs_members) == offsetof(rnh_sample, rs_node) + sizeof(patnode),
    "the member array is the tree key");

// Steps back from the embedded tree node to the record that holds it.
static rnh_sample *
sample_of(patnode *n)
{
	return reinterpret_cast<rnh_sample *>(reinterpret_cast<char *>(n) -
	    offsetof(rnh_sample, rs_node));
}

// Devices that cannot carry sampled traffic.
static bool
sample_device_refused(const rnh *m)
{
	// A member without a complete path to a device is accepted, as there is no type to refuse.
	if (m->rnh_iff == nullptr || m->rnh_iff->iff_ifl == nullptr ||
	    m->rnh_iff->iff_ifl->ifl_ifd == nullptr)
		return false;
	switch (m->rnh_iff->iff_ifl->ifl_ifd->ifd_type) {
	case 0: case 29: case 30: case 37: case 79: case 80: case 97: case 104:
		return true;
	default:
		return false;
	}
}

// Returns the number of entries, or a negated error number. An entry of type 0 names its member by
// index alone, so it needs a nonzero index and may carry no rewrite. Other entries must be
// unicast, except that a replica also accepts those with bit 0x2 set in the kind byte.
static int
sample_check_entries(const uint8_t *e, int len)
{
	bool backup = vlx_cap_p->is_state_replica;
	auto check = [backup](const uint8_t *ent, int el) -> int {
		uint8_t type = ent[2];
		if (type == 0) {
			if (host32_get(ent + 8) == 0 || el != RNH_SAMPLE_ENTRY_LEN)
				return EINVAL;
		} else if (type != RNH_UNICAST && !(backup && (ent[3] & 0x2))) {
			return EINVAL;
		}
		return 0;
	};
	return rnh_entry_walk(e, len, {RNH_SAMPLE_ENTRY_LEN, false}, check);
}

// Insertion sort by index, which makes the tree key independent of request order: 30, 10, 20
// becomes 10, 20, 30. Equal indexes end up side by side, so one pass finds a duplicate member and
// refuses the list.
int
rnh_sample_nh_list_sort(rnh **members, int n)
{
	for (int i = 1; i < n; i++)
		for (int j = i; j > 0 && members[j]->rnh_index < members[j - 1]->rnh_index; j--) {
			rnh *x = members[j];
			members[j] = members[j - 1];
			members[j - 1] = x;
		}
	for (int i = 1; i < n; i++)
		if (members[i]->rnh_index == members[i - 1]->rnh_index)
			return EINVAL;
	return 0;
}

// Op 1 creates and op 4 only looks up. If the set already exists, *result is filled in both cases,
// but op 1 returns EEXIST; if it does not, op 4 returns ENOENT. An existing record keeps its own
// name, whatever name the request carries.
int
rnh_sample_request(int op, rtb *t, int listkind, int len, const void *entries,
    uint32_t index, int af, uint8_t name_words, const char *name, rnh **result)
{
	*result = nullptr;
	if (listkind != RNH_UNILIST || entries == nullptr)
		return EINVAL;
	const auto *e = static_cast<const uint8_t *>(entries);
	int n = sample_check_entries(e, len);
	if (n < 0)
		return -n;
	if (n < 2)
		return EINVAL;
	if (n > RNH_SAMPLE_MAX)
		return E2BIG;
	if (op != 1 && op != 4)
		return EOPNOTSUPP;
	// The name must fit its area; reading it then never runs past it.
	if (size_t(name_words) * 4 > RNH_SAMPLE_NAMELEN || (name_words != 0 && name == nullptr))
		return EINVAL;
	// Zero-filled because the whole array is the key: unused slots must compare equal between
	// requests with the same members.
	rnh *members[RNH_SAMPLE_MAX] = {};
	auto release = [&] {
		for (rnh *m : members)
			rnh_unref(m);
	};
	bool backup = vlx_cap_p->is_state_replica;
	int error = 0;
	for (int i = 0; i < n; i++) {
		uint16_t el = host16_get(e);
		rnh_member_ref s = {e[2], e[3], host32_get(e + 4), host32_get(e + 8),
		    el > RNH_SAMPLE_ENTRY_LEN ? e + RNH_SAMPLE_ENTRY_LEN : nullptr, e + 16};
		// A plain index is looked up directly; an entry with a rewrite, or whose index finds
		// nothing, goes through rnh_member_find.
		rnh *m = s.index != 0 && s.rewrite == nullptr ? rnh_lookup(s.index) : nullptr;
		if (m != nullptr && m->rnh_type != RNH_UNICAST && !(backup && (m->rnh_flags & 0x2)))
			error = EINVAL;
		else if (m == nullptr)
			error = rnh_member_find(t, s, 1u << RNH_UNICAST, af, &m);
		if (error == 0 && sample_device_refused(m))
			error = EINVAL;
		if (error != 0)
			break;
		// The reference is taken before the member is stored, so release gives back exactly what
		// this loop took.
		rnh_ref(m);
		members[i] = m;
		// Entries start on four-byte boundaries: a length of 97 moves on by 100.
		e += (el + 3) & ~3;
	}
	if (error != 0) {
		release();
		return error;
	}
	if (int e = rnh_sample_nh_list_sort(members, n)) {
		release();
		return e;
	}
	if (!rnh_sample_root_initialized) {
		(void)patricia_root_init(&rnh_sample_root, false, sizeof(members), 0);
		rnh_sample_root_initialized = true;
	}
	if (patnode *x = patricia_get(&rnh_sample_root, sizeof(members), members)) {
		// The existing record holds its own references to these members, so the ones taken here go
		// back.
		release();
		*result = &sample_of(x)->base;
		return op == 1 ? EEXIST : 0;
	}
	if (op == 4) {
		release();
		return ENOENT;
	}
	auto *s = static_cast<rnh_sample *>(malloc(sizeof(rnh_sample), M_RTNEXTHOP,
	    M_NOWAIT | M_ZERO));
	if (s == nullptr) {
		release();
		return ENOMEM;
	}
	error = rnh_index_alloc(&s->base, index, NHID_REGULAR);
	if (error != 0) {
		free(s, M_RTNEXTHOP);
		release();
		return error;
	}
	memcpy(s->rs_members, members, sizeof(members));	// their references move here
	s->rs_count = uint16_t(n);
	s->rs_name_words = name_words;
	if (name_words != 0)
		memcpy(s->rs_name, name, size_t(name_words) * 4);
	patricia_node_init_length(&s->rs_node, sizeof(members));
	// The lookup above just missed this key, so a failed add means the tree is inconsistent.
	if (!patricia_add(&rnh_sample_root, &s->rs_node))
		panic("%s(): unable to add to tree", "rnh_sample_request");
	rnh *nh = &s->base;
	nh->rnh_type = RNH_SAMPLE;
	nh->rnh_flags = RNHF_REFCOUNTED;
	nh->rnh_output = rnh_sample_output;
	nh->rnh_minmtu_fn = rnh_sample_get_minmtu_rnh;
	nh->rnh_freefn = rnh_sample_free;
	if (t != nullptr) {
		nh->rnh_table = t->rtb_index;
		nh->rnh_iff = iff_find(iflocal_find(t->rtb_index), af);
		if (nh->rnh_iff != nullptr) {
			t->rtb_refs++;	// given back by rnh_delete
			nh->rnh_kflags |= RNHKF_TABLE_REF;
		}
	}
	rnh_attach(nh);
	*result = nh;
	return 0;
}

// The node leaves the tree while rs_members, its key, is still intact, and the members are
// released after that. The memory is freed here only if no rnh_ifstate is attached.
void
rnh_sample_free(rnh *nh)
{
	auto *s = reinterpret_cast<rnh_sample *>(nh);
	if (!rnh_sample_root_initialized)
		panic("%s(): no tree", "rnh_sample_free");
	if (!patricia_delete(&rnh_sample_root, &s->rs_node))
		panic("%s(): not in tree", "rnh_sample_free");
	rnh_delete(nh);
	for (int i = 0; i < s->rs_count; i++)
		rnh_unref(s->rs_members[i]);
	if (nh->rnh_ifstate == nullptr)
		free(s, M_RTNEXTHOP);
}

int
rnh_sample_output(rnh *nh, mbuf *m, int flags)
{
	auto *s = reinterpret_cast<rnh_sample *>(nh);
	int failed = 0;
	// Every member's output owns the packet it gets: all but the last
	// get a copy of their own.
	for (int i = 0; i < s->rs_count; i++) {
		rnh *x = s->rs_members[i];
		mbuf *mine = m;
		if (m != nullptr && i + 1 < s->rs_count) {
			mine = m_copypacket(m, M_DONTWAIT);
			if (mine == nullptr) {
				// A failed copy costs only this member its packet; the others are still served,
				// and the call reports EINVAL at the end.
				failed = 1;
				continue;
			}
		}
		x->rnh_packets++;
		// The length is read before the output call, which takes the packet over.
		if (mine != nullptr)
			x->rnh_bytes += uint32_t(m_pkthdr(mine).len);
		int r = x->rnh_output ? x->rnh_output(x, mine, flags) : ifoutput_discard(x, mine, flags);
		if (r != 0)
			failed = 1;
	}
	return failed ? EINVAL : 0;
}

rnh *
rnh_sample_get_minmtu_rnh(rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_SAMPLE)
		return nullptr;
	// Over every member, resolved through its own routine: the one whose
	// interface family has the smallest MTU; the first found wins ties.
	auto *s = reinterpret_cast<rnh_sample *>(nh);
	rnh *best = nullptr;
	for (int i = 0; i < s->rs_count; i++) {
		rnh *m = s->rs_members[i];
		if (m != nullptr && m->rnh_minmtu_fn != nullptr)
			m = m->rnh_minmtu_fn(m);
		// Members that resolve to nothing or have no interface family are passed over; if that
		// leaves none, the result is null.
		if (m == nullptr || m->rnh_iff == nullptr)
			continue;
		if (best == nullptr || m->rnh_iff->iff_mtu < best->rnh_iff->iff_mtu)
			best = m;
	}
	return best;
}

// Stops at the first member whose traversal returns nonzero, and reports EINVAL whatever that
// value was.
int
rnh_sample_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *))
{
	if (nh == nullptr || nh->rnh_type != RNH_SAMPLE)
		return EINVAL;
	auto *s = reinterpret_cast<rnh_sample *>(nh);
	for (int i = 0; i < s->rs_count; i++)
		if (rnh_traverse(s->rs_members[i], ctx, fn) != 0)
			return EINVAL;
	return 0;
}

// Returns the number of bytes copied and adds no terminator. Three name words give 12 bytes, or 8
// if the buffer holds only 8.
size_t
rnh_sample_name(const rnh *nh, char *buf, size_t size)
{
	auto *s = reinterpret_cast<const rnh_sample *>(nh);
	size_t n = size_t(s->rs_name_words) * 4;
	if (n > RNH_SAMPLE_NAMELEN)
		n = RNH_SAMPLE_NAMELEN;
	if (n > size)
		n = size;
	memcpy(buf, s->rs_name, n);
	return n;
}

// ----- member entries

static int
rnh_get_info_entry(int fixed, int token_at, uint32_t *iflidx, const uint8_t **rewrite,
    uint8_t *kind, uint32_t *index, uint16_t *token, uint8_t *tag, uint8_t *type,
    int *remaining, const uint8_t **cursor)
{
	if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || *remaining < fixed)
		return EINVAL;
	const uint8_t *e = *cursor;
	int el = host16_get(e);
	if (el < fixed || el > *remaining)
		return EINVAL;
	// A rewrite is its length byte and that many bytes, inside the entry.
	if (el > fixed && (e[fixed] < 2 || e[fixed] > el - fixed))
		return EINVAL;
	if (iflidx) *iflidx = host32_get(e + 4);
	if (rewrite) *rewrite = el > fixed ? e + fixed : nullptr;
	if (kind) *kind = e[3];
	if (index) *index = host32_get(e + 8);
	if (token) *token = host16_get(e + token_at);
	if (tag) memcpy(tag, e + 16, RNH_TAG_BYTES);
	if (type) *type = e[2];
	// With 97 bytes left and an entry of 97, the rounded step of 100 is cut to 97, so remaining
	// ends at 0 and not below.
	int step = (el + 3) & ~3;
	if (step > *remaining)
		step = *remaining;	// the last entry's padding may be absent
	*cursor = e + step;
	*remaining -= step;
	return 0;
}

int
rnhlist_get_info_entry(uint32_t *iflidx, const uint8_t **rewrite, uint8_t *kind,
    uint32_t *index, uint16_t *token, uint8_t *tag, uint8_t *type, int *remaining,
    const uint8_t **cursor)
{
	return rnh_get_info_entry(RNHLIST_ENTRY_LEN, 96, iflidx, rewrite, kind, index, token, tag,
	    type, remaining, cursor);
}

int
rnh_sample_get_info_entry(uint32_t *iflidx, const uint8_t **rewrite, uint8_t *kind,
    uint32_t *index, uint16_t *token, uint8_t *tag, uint8_t *type, int *remaining,
    const uint8_t **cursor)
{
	return rnh_get_info_entry(RNH_SAMPLE_ENTRY_LEN, 92, iflidx, rewrite, kind, index, token,
	    tag, type, remaining, cursor);
}

} // namespace kernel
