// Interface lists and the three list tables: member arrays read from a
// packet or a decoded message, sorted and checked for duplicates, shared
// through a PATRICIA tree over the arrays, numbered in each table's ift.

#include "net/if_list.h"
#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

MALLOC_DEFINE(M_IFLIST, "iflist", "interface lists");

iflt_entry iflt[IFLT_NKINDS];
// Holds next hops under the index of the list they belong to, not under their own next-hop index.
ift iflt_nh_table;
// Both hooks stay null until the multicast code installs them; iflist_table_index_free takes null
// as no user.
rnh *(*ip_getmnh_hook)(uint16_t);
rnh *(*ip6_getmnh_hook)(uint16_t);

// The highest set bit of a byte, as a mask (0 for 0).
constexpr auto prf_maskbit_table = [] {
	struct { uint8_t v[256]; } t{};
	// Starts at 1 because 0 has no set bit and would never end the inner loop. For i = 0x2c, b
	// falls from 7 to 5 and the entry is 0x20.
	for (int i = 1; i < 256; i++) {
		int b = 7;
		while (!(i & (1 << b)))
			b--;
		t.v[i] = uint8_t(1 << b);
	}
	return t;
}();
const uint8_t prf_maskbit[256] = {
#define R(i) prf_maskbit_table.v[i]
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
	R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef R
};

void
iflt_init()
{
	for (auto &t : iflt) {
		t.root = nullptr;
		ift_init(&t.table, 0, 0);
	}
	ift_init(&iflt_nh_table, 0, 0);
}

namespace {

// Marks the head when found in both mask and word. Word 0 is stored complemented as 0xffffffff
// too, so the mask decides: an inner node's mask has a single bit.
constexpr uint32_t HEAD_TEST = 0xffffffff;

size_t
iflist_size(int count)
{
	return sizeof(iflist) + 4 * size_t(count);
}

// The bit position a node tests: word * 32 + bit from the top; -1 for
// the head.
int64_t
node_pos(const iflist *n)
{
	if (n->ifle_mask == HEAD_TEST && n->ifle_word == HEAD_TEST)
		return -1;
	// A stored word of 0xfffffffe means word 1, so mask 0x80000000 gives position 32 and mask 1
	// gives 63. The mask must not be 0, for which __builtin_clz is undefined.
	uint32_t word = ~n->ifle_word;
	return int64_t(word) * 32 + __builtin_clz(n->ifle_mask);
}

uint32_t
key_word(const uint32_t *m, int count, uint32_t w)
{
	// Words past the end read as 0, so lists of different lengths can be compared bit by bit. {5}
	// and {5, 9} first differ in word 1, as 0 against 9. Padding cannot hide a difference, since
	// strictly ascending members are non-zero after the first.
	return w < uint32_t(count) ? m[w] : 0;
}

bool
key_bit(const uint32_t *m, int count, int64_t pos)
{
	if (pos < 0)
		return false;
	uint32_t w = uint32_t(pos / 32);
	return (key_word(m, count, w) >> (31 - pos % 32)) & 1;
}

// The highest set bit of a non-zero word, found through its highest
// non-zero byte.
uint32_t
highest_bit(uint32_t x)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		if (uint8_t b = uint8_t(x >> shift))
			return uint32_t(prf_maskbit[b]) << shift;
	return 0;
}

iflist *
child(const iflist *n, const uint32_t *m, int count)
{
	// The head tests no bit: the whole tree hangs from its left link, and its right link leads to
	// itself.
	if (node_pos(n) < 0)
		return n->ifle_left;
	return key_bit(m, count, node_pos(n)) ? n->ifle_right : n->ifle_left;
}

// Descends while the tested positions grow; a link to a node with no greater position leads upward
// and ends the walk. The result is only a candidate, because untested bits were skipped, so
// callers confirm it with same_members. The head must not be null.
iflist *
tree_search(iflist *head, const uint32_t *m, int count)
{
	iflist *p = head;
	iflist *x = child(head, m, count);
	while (node_pos(x) > node_pos(p)) {
		p = x;
		x = child(x, m, count);
	}
	return x;
}

bool
same_members(const iflist *a, const uint32_t *m, int count)
{
	return a->ifle_count == count && memcmp(a->ifle_members, m, 4 * size_t(count)) == 0;
}

// Needs sorted members and no equal list in the tree. With an equal one the word loop would find
// no difference and leave a mask of 0.
void
tree_insert(iflist **root, iflist *n)
{
	const uint32_t *m = n->ifle_members;
	int count = n->ifle_count;
	if (*root == nullptr) {
		// The first list becomes the head, with both links to itself.
		n->ifle_left = n->ifle_right = n;
		n->ifle_mask = n->ifle_word = HEAD_TEST;
		*root = n;
		return;
	}
	iflist *t = tree_search(*root, m, count);
	int longer = count > t->ifle_count ? count : t->ifle_count;
	uint32_t w = 0;
	for (; w < uint32_t(longer); w++)
		if (key_word(m, count, w) != key_word(t->ifle_members, t->ifle_count, w))
			break;
	// The first bit that differs from the nearest list is the bit the new node tests. For {6}
	// against {4}, the XOR is 2, so the mask is 2 in word 0 and the position is 30.
	uint32_t diff = key_word(m, count, w) ^ key_word(t->ifle_members, t->ifle_count, w);
	n->ifle_mask = highest_bit(diff);
	n->ifle_word = ~w;
	int64_t pos = node_pos(n);
	// The second descent stops above the first node that tests a later bit, or at an upward link.
	// Putting n there keeps positions growing on the way down, which is how searches recognise an
	// upward link.
	iflist *p = *root;
	iflist *x = child(p, m, count);
	while (node_pos(x) > node_pos(p) && node_pos(x) < pos) {
		p = x;
		x = child(x, m, count);
	}
	// The node's own bit picks the link that leads back to itself. {6} has the bit of mask 2 set,
	// so its right link is its own and {4} goes left.
	if (key_bit(m, count, pos)) {
		n->ifle_right = n;
		n->ifle_left = x;
	} else {
		n->ifle_left = n;
		n->ifle_right = x;
	}
	if (node_pos(p) < 0)
		p->ifle_left = n;
	else if (key_bit(m, count, node_pos(p)))
		p->ifle_right = n;
	else
		p->ifle_left = n;
}

// The link of `from` that leads to `to` now leads to `by`.
void
relink(iflist *from, const iflist *to, iflist *by)
{
	// The caller must know that one of the links leads to `to`: the right link is replaced without
	// a check.
	if (from->ifle_left == to)
		from->ifle_left = by;
	else
		from->ifle_right = by;
}

// Standard PATRICIA deletion, in time of the tree's depth. The search ends
// at l through the upward link of a node p. When p is l itself, l's other
// link takes its place below its parent. Otherwise p's other link takes
// p's place below p's parent, and p takes over l's position and links.
bool
tree_remove(iflist **root, iflist *l)
{
	const uint32_t *m = l->ifle_members;
	int count = l->ifle_count;
	iflist *head = *root;
	iflist *g = nullptr, *p = head, *x = child(head, m, count);
	iflist *above = l == head ? nullptr : x == l ? head : nullptr;	// l's parent
	while (node_pos(x) > node_pos(p)) {
		g = p;
		p = x;
		x = child(x, m, count);
		// Only a downward link makes p the parent of l; the upward link that ends the walk reaches
		// l as well and must not count.
		if (x == l && node_pos(x) > node_pos(p))
			above = p;
	}
	if (x != l)
		return false;
	if (p == l) {
		if (l == head) {
			*root = nullptr;	// the only list
			return true;
		}
		// One link of l is the upward link to itself, so the other is all that remains below it.
		iflist *other = l->ifle_left == l ? l->ifle_right : l->ifle_left;
		relink(above, l, other);
		return true;
	}
	// Must come before p copies the links of l. When g is l itself, this changes one of those
	// links, and copying first would leave p with a stale link to itself.
	relink(g, p, p->ifle_left == l ? p->ifle_right : p->ifle_left);
	p->ifle_mask = l->ifle_mask;
	p->ifle_word = l->ifle_word;
	p->ifle_left = l->ifle_left;
	// A new head needs its right link on itself, as tree_insert sets it up for the first list.
	p->ifle_right = l == head ? p : l->ifle_right;
	if (l == head)
		*root = p;
	else
		relink(above, l, p);
	return true;
}

// Sorts the members; false on a duplicate.
bool
iflist_sort(uint32_t *m, int count)
{
	// Short lists take a selection sort. A repeated value is met in the round where it is the
	// smallest left: {7, 3, 7} becomes {3, 7, 7} in round 0, and round 1 finds 7 equal to 7.
	if (count < 31) {
		for (int i = 0; i < count; i++) {
			int min = i;
			for (int j = i + 1; j < count; j++) {
				if (m[j] == m[min])
					return false;
				if (m[j] < m[min])
					min = j;
			}
			uint32_t t = m[i];
			m[i] = m[min];
			m[min] = t;
		}
		return true;
	}
	// Heap sort; a duplicate is seen as a comparison that is equal, or
	// as equal neighbours afterwards.
	auto sift = [&](int start, int end) {
		int root = start;
		while (2 * root + 1 < end) {
			int c = 2 * root + 1;
			if (c + 1 < end && iflist_cmp(&m[c], &m[c + 1]) < 0)
				c++;
			if (iflist_cmp(&m[root], &m[c]) >= 0)
				return;
			uint32_t t = m[root];
			m[root] = m[c];
			m[c] = t;
			root = c;
		}
	};
	// Builds a heap with the largest value on top, from the last node that has a child. Each later
	// round moves the top behind the shrinking heap, so the array ends ascending.
	for (int s = count / 2 - 1; s >= 0; s--)
		sift(s, count);
	for (int end = count - 1; end > 0; end--) {
		uint32_t t = m[0];
		m[0] = m[end];
		m[end] = t;
		sift(0, end);
	}
	// Equal values are now neighbours, so one pass finds a duplicate.
	for (int i = 1; i < count; i++)
		if (m[i] == m[i - 1])
			return false;
	return true;
}

bool
iflt_backup()
{
	return vlx_cap_p->is_state_replica;
}

// Finishes a record whose members are filled in: sorted, shared or
// numbered and inserted, its local members collected.
int
iflist_enter(iflist *n, bool unsorted, iflist **root, ift *table, iflist **out,
    uint16_t index, int kind)
{
	int count = n->ifle_count;
	// This function owns n from here: each failure and a match with an existing list free it, so
	// callers must not touch it afterwards. Sorting comes first because the tree compares the
	// arrays word by word.
	if (unsorted && !iflist_sort(n->ifle_members, count)) {
		free(n, M_IFLIST);
		return EINVAL;
	}
	if (*root != nullptr) {
		iflist *t = tree_search(*root, n->ifle_members, count);
		if (same_members(t, n->ifle_members, count)) {
			// The existing list is shared under the index it already has, even if the caller asked
			// for another.
			t->ifle_refcnt++;
			free(n, M_IFLIST);
			*out = t;
			return 0;
		}
	}
	// A non-zero index is the caller's choice and must be unused; 0 has the table allot one.
	if (index != 0) {
		if (ift_lookup(table, index) != nullptr) {
			free(n, M_IFLIST);
			return EEXIST;
		}
		if (int error = ift_insert(table, n, index)) {
			free(n, M_IFLIST);
			return error;
		}
	} else {
		if (int error = ift_alloc(table, n, nullptr, &index, 0)) {
			free(n, M_IFLIST);
			return error;
		}
	}
	n->ifle_index = index;
	n->ifle_refcnt = 1;
	// The list enters the tree before its members are checked, so failures below must undo it
	// through iflist_free, not a plain free.
	tree_insert(root, n);
	int local = 0;
	for (int i = 0; i < count; i++) {
		ifl *l = ifl_by_index(n->ifle_members[i]);
		if (l == nullptr) {
			// A state replica accepts members whose interface it does not know; they are left out
			// of the local list.
			if (iflt_backup())
				continue;
			kern_log(LOG_ERR, "Nonexistent ifl index %u\n", n->ifle_members[i]);
			iflist_free(n, root, table, kind);
			return EINVAL;
		}
		if (l->ifl_ifd != nullptr && l->ifl_ifd->ifd_type == 0)
			local++;
	}
	if (local > 0) {
		n->ifle_local = static_cast<uint32_t *>(malloc(4 * size_t(local + 1), M_IFLIST,
		    M_NOWAIT));
		if (n->ifle_local == nullptr) {
			iflist_free(n, root, table, kind);
			return ENOMEM;
		}
		// Slot 0 is both count and cursor: the first local index goes to slot 1 and slot 0 becomes
		// 1. The pass repeats the test that counted the members, so two of them fill the 12 bytes
		// allocated.
		n->ifle_local[0] = 0;
		for (int i = 0; i < count; i++) {
			ifl *l = ifl_by_index(n->ifle_members[i]);
			if (l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_type == 0)
				n->ifle_local[1 + n->ifle_local[0]++] = n->ifle_members[i];
		}
	}
	*out = n;
	return 0;
}

// Copies in the members, checking each against its predecessor: an equal
// one is a duplicate (false), a lower one leaves the array unsorted.
bool
iflist_copy_check(iflist *n, bool *unsorted)
{
	*unsorted = false;
	// Only neighbours are compared. {3, 5, 3} passes with unsorted set, and iflist_sort finds the
	// duplicate later.
	for (int i = 1; i < n->ifle_count; i++) {
		if (n->ifle_members[i] == n->ifle_members[i - 1])
			return false;
		if (n->ifle_members[i] < n->ifle_members[i - 1])
			*unsorted = true;
	}
	return true;
}

iflist *
iflist_alloc(int count)
{
	// Zeroing leaves ifle_local null, which iflist_free relies on to know there is nothing to
	// release.
	auto *n = static_cast<iflist *>(malloc(iflist_size(count), M_IFLIST, M_NOWAIT | M_ZERO));
	if (n != nullptr)
		n->ifle_count = uint16_t(count);
	return n;
}

} // namespace

int
iflist_cmp(const void *a, const void *b)
{
	uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
	// Compares instead of subtracting: 0xffffffff minus 1 would turn negative as an int and sort
	// the larger value first.
	return x < y ? -1 : x > y ? 1 : 0;
}

int
iflist_find(mbuf *m, int len, int off, iflist **root, ift *table, iflist **out,
    uint16_t index, int kind)
{
	// A remainder is dropped, so a len of 10 reads two members, and one below 4 is refused. The
	// upper bound is what the 16-bit ifle_count can hold.
	int count = len / 4;
	if (count <= 0 || count > 0xffff)
		return EINVAL;
	iflist *n = iflist_alloc(count);
	if (n == nullptr)
		return ENOMEM;
	if (m_copydata_nopanic(m, off, 4 * count, n->ifle_members) != 0) {
		free(n, M_IFLIST);
		return EINVAL;
	}
	bool unsorted;
	if (!iflist_copy_check(n, &unsorted)) {
		free(n, M_IFLIST);
		return EINVAL;
	}
	return iflist_enter(n, unsorted, root, table, out, index, kind);
}

int
iflist_find_idl(const uint32_t *members, int count, iflist **root, ift *table, iflist **out,
    uint16_t index, int kind)
{
	if (count <= 0 || count > 0xffff || members == nullptr)
		return EINVAL;
	iflist *n = iflist_alloc(count);
	if (n == nullptr)
		return ENOMEM;
	memcpy(n->ifle_members, members, 4 * size_t(count));
	bool unsorted;
	if (!iflist_copy_check(n, &unsorted)) {
		free(n, M_IFLIST);
		return EINVAL;
	}
	return iflist_enter(n, unsorted, root, table, out, index, kind);
}

static void
iflt_log_replicated_zero(uint16_t index, int error)
{
	// index is the value the caller asked for, not the one allotted, because the find functions
	// receive it by value.
	if (index == 0 && iflt_backup())
		kern_log(LOG_DEBUG, "%s: REPLICATED ifle_index 0 allocated %d caller 0x%x\n",
		    "iflt_find", error,
		    unsigned(reinterpret_cast<uintptr_t>(__builtin_return_address(0))));
}

int
iflt_find(mbuf *m, int len, int off, int kind, iflist **out, uint16_t index)
{
	if (kind < 0 || kind >= IFLT_NKINDS)
		return -1;
	int error = iflist_find(m, len, off, &iflt[kind].root, &iflt[kind].table, out, index,
	    kind);
	iflt_log_replicated_zero(index, error);
	return error;
}

int
iflt_find_idl(const uint32_t *members, int count, int kind, iflist **out, uint16_t index)
{
	if (kind < 0 || kind >= IFLT_NKINDS)
		return -1;
	int error = iflist_find_idl(members, count, &iflt[kind].root, &iflt[kind].table, out,
	    index, kind);
	iflt_log_replicated_zero(index, error);
	return error;
}

int
iflist_ifindex_lookup(uint32_t iflindex, iflist *root, iflist **out)
{
	*out = nullptr;
	if (root == nullptr)
		return ENOENT;
	// Matches only a list with this single member; {7, 9} is not found for 7. A hit takes a
	// reference that the caller must give back.
	iflist *t = tree_search(root, &iflindex, 1);
	if (!same_members(t, &iflindex, 1))
		return ENOENT;
	t->ifle_refcnt++;
	*out = t;
	return 0;
}

void
iflt_rpf_ifindex_get(uint32_t iflindex, uint16_t *listindex, uint32_t *nhindex)
{
	*listindex = 0;
	*nhindex = 0;
	iflist *l;
	if (iflist_ifindex_lookup(iflindex, iflt[IFLT_NH].root, &l) != 0)
		return;
	*listindex = l->ifle_index;
	if (rnh *nh = iflt_getnh(l->ifle_index))
		*nhindex = nh->rnh_index;
	// Drops just the reference taken by the lookup. The list's earlier holders still count, so
	// this cannot reach 0 and need not go through iflt_free.
	l->ifle_refcnt--;
}

rnh *
iflt_getnh(uint16_t index)
{
	return static_cast<rnh *>(ift_lookup(&iflt_nh_table, index));
}

void
iflist_table_index_free(ift *table, uint16_t index, int kind)
{
	rnh *user = nullptr;
	switch (kind) {
	case IFLT_IPV4_MCAST:
		user = ip_getmnh_hook != nullptr ? ip_getmnh_hook(index) : nullptr;
		break;
	case IFLT_NH:
		user = iflt_getnh(index);
		break;
	case IFLT_IPV6_MCAST:
		user = ip6_getmnh_hook != nullptr ? ip6_getmnh_hook(index) : nullptr;
		break;
	default:
		panic("%s:Bad iflist table %d\n", "iflist_table_index_free", kind);
	}
	// The index stays taken while the next hop that names it exists.
	if (user != nullptr)
		ift_invalidate(table, index);
	else
		ift_remove(table, index);
}

void
iflist_free(iflist *l, iflist **root, ift *table, int kind)
{
	if (l->ifle_local != nullptr) {
		free(l->ifle_local, M_IFLIST);
		l->ifle_local = nullptr;
	}
	if (*root == nullptr)
		panic("iflist_free no list");
	if (!tree_remove(root, l))
		panic("iflist_free not in tree");
	// The mark is cleared before the index is given up, so that a later list with the same index
	// does not inherit it. Both steps read ifle_index and must precede the free.
	iflist_flag_clear(l, kind);
	iflist_table_index_free(table, l->ifle_index, kind);
	free(l, M_IFLIST);
}

void
iflt_free(iflist *l, int kind)
{
	if (kind < 0 || kind >= IFLT_NKINDS)
		panic("%s:Bad iflist table %d\n", "iflt_free", kind);
	if (l->ifle_refcnt > 1) {
		l->ifle_refcnt--;
		return;
	}
	iflist_free(l, &iflt[kind].root, &iflt[kind].table, kind);
}

} // namespace kernel
