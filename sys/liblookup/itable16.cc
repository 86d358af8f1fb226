// 16-bit index tables: a three-level radix of 256-byte tables (16 first-level
// pointers, 64-entry second-level tables, 64-slot leaves). Level tables are
// made on the first store that needs them and released only by destroy.

#include "sys/itable.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Stores pointers by 16-bit index and hands out free indexes. A store goes through first-level
// pointer, second-level table and leaf, making what is missing, while reads take a missing level
// as empty. Three ranges lie end to end, reserved, private and general, each with a head hint and
// a tail cursor, and one high-water mark covers them all. Allocation, insert and remove keep these
// in step, because replace, the walks and the nested tables rely on the mark. Nothing here takes a
// lock.
MALLOC_DEFINE(M_ITABLE16, "itable16", "16-bit index tables");

static inline bool
used(const void *v)
{
	return v != nullptr;	// values and marks alike
}

static inline bool
is_value(const void *v)
{
	return v != nullptr && v != ITABLE_INVALID;
}

// The slot of index i, or null when a level table is missing.
static void **
slot_of(const itable16 *t, uint32_t i)
{
	// Index 4660, for example, is l1[1], leaf[8], slot[52]: 4660 >> 12 is 1, (4660 >> 6) & 63 is 8
	// and 4660 & 63 is 52.
	it16_mid *mid = t->l1[i >> 12];
	if (mid == nullptr)
		return nullptr;
	it16_leaf *leaf = mid->leaf[(i >> 6) & 63];
	return leaf ? &leaf->slot[i & 63] : nullptr;
}

// The slot of index i, creating missing level tables; null when that fails.
static void **
slot_make(itable16 *t, uint32_t i)
{
	it16_mid *&mid = t->l1[i >> 12];
	if (mid == nullptr) {
		mid = static_cast<it16_mid *>(malloc(sizeof(it16_mid), M_ITABLE16,
		    M_NOWAIT | M_ZERO));
		if (mid == nullptr)
			return nullptr;
	}
	it16_leaf *&leaf = mid->leaf[(i >> 6) & 63];
	if (leaf == nullptr) {
		leaf = static_cast<it16_leaf *>(malloc(sizeof(it16_leaf), M_ITABLE16,
		    M_NOWAIT | M_ZERO));
		if (leaf == nullptr)
			return nullptr;
	}
	return &leaf->slot[i & 63];
}

void *
itable16_slot(const itable16 *t, uint32_t i)
{
	if (t == nullptr || i >= IT16_SLOTS)
		return nullptr;
	void **s = slot_of(t, i);
	return s ? *s : nullptr;
}

// With rsvd 10 and priv 20 the ranges are 0 to 9, 10 to 29, and 30 up to max.
static uint32_t
range_start(const itable16 *t, int r)
{
	return r == IT_RSV ? 0 : r == IT_PRV ? t->rsvd : t->rsvd + t->priv;
}

static uint32_t
range_end(const itable16 *t, int r)
{
	return r == IT_RSV ? t->rsvd : r == IT_PRV ? t->rsvd + t->priv : t->max;
}

static int
range_of(const itable16 *t, uint32_t i)
{
	if (t->rsvd > 0 && i < t->rsvd)
		return IT_RSV;
	if (t->priv > 0 && i >= t->rsvd && i < t->rsvd + t->priv)
		return IT_PRV;
	return IT_GEN;
}

static int
range_number(int range)
{
	switch (range) {
	case ITABLE_RANGE_RESERVED: return IT_RSV;
	case ITABLE_RANGE_PRIVATE: return IT_PRV;
	case ITABLE_RANGE_GENERAL: return IT_GEN;
	default: return -1;
	}
}

// Free for a dependency check: empty, marked or never created.
static bool
dep_free(const itable16 *dep, uint32_t i)
{
	void *v = itable16_slot(dep, i);
	return !is_value(v);
}

static void
take(itable16 *t, int r, uint32_t i, void **slot, void *value, uint32_t *out)
{
	*slot = value;
	*out = i;
	if (i >= t->hwm)
		t->hwm = i + 1;
	if (i >= t->tail[r])
		t->tail[r] = i + 1;
}

// EINVAL tells a range that does not exist from a full one, which gives ENOMEM; the nested tables
// search on only after ENOMEM.
static int
range_check(const itable16 *t, int r, uint32_t start, uint32_t end)
{
	if ((r == IT_RSV && t->rsvd == 0) || (r == IT_PRV && t->priv == 0))
		return EINVAL;
	if (start == end && end == 0)
		return EINVAL;
	return 0;
}

// Lowest free index from the range's hint. Indexes whose level tables were
// never made are free too: their tables are made when one is taken, so that
// the range never looks full while it is not.
int
itable16_alloc_head(itable16 *t, itable16 *dep, void *value, uint32_t *out, int r)
{
	uint32_t i = t->head[r], end = range_end(t, r);
	if (int error = range_check(t, r, i, end))
		return error;
	bool skipped = false;
	uint32_t first_skipped = 0;
	for (; i < end; i++) {
		void **s = slot_of(t, i);
		if (s != nullptr && used(*s))
			continue;
		if (s == nullptr && (dep == nullptr || dep_free(dep, i))) {
			s = slot_make(t, i);
			if (s == nullptr)
				return ENOMEM;
		}
		if (dep == nullptr) {
			t->head[r] = i + 1;
		} else if (!dep_free(dep, i)) {
			// An index free here but busy in dep is passed over, and the first such one becomes
			// the hint, so a later call can still find it once dep lets it go.
			if (!skipped) {
				skipped = true;
				first_skipped = i;
			}
			continue;
		} else if (skipped) {
			t->head[r] = first_skipped;
		}
		take(t, r, i, s, value, out);
		return 0;
	}
	return ENOMEM;
}

// One past the range's highest used index; constant time.
int
itable16_alloc_tail(itable16 *t, itable16 *dep, void *value, uint32_t *out, int r)
{
	uint32_t end = range_end(t, r);
	// A zero cursor means nothing is recorded for the range, so the search starts at its first
	// index.
	uint32_t n = t->tail[r] ? t->tail[r] : range_start(t, r);
	if (int error = range_check(t, r, n, end))
		return error;
	// The cursor invariant makes slot n empty; a replace may have stored
	// above it, so a used slot is stepped over rather than overwritten.
	while (n < end && ((dep && !dep_free(dep, n)) || used(itable16_slot(t, n))))
		n++;
	if (n >= end)
		return ENOMEM;
	void **s = slot_make(t, n);
	if (s == nullptr)
		return ENOMEM;
	take(t, r, n, s, value, out);
	return 0;
}

itable16 *
itable16_create(uint32_t rsvd, uint32_t priv)
{
	auto *t = static_cast<itable16 *>(malloc(sizeof(itable16), M_ITABLE16,
	    M_NOWAIT | M_ZERO));
	if (t == nullptr)
		return nullptr;
	t->max = IT16_SLOTS;
	t->rsvd = rsvd;
	t->priv = priv;
	t->head[IT_PRV] = rsvd;
	t->head[IT_GEN] = rsvd + priv;
	return t;
}

void
itable16_set_maxindex(itable16 *t, uint32_t n)
{
	if (t == nullptr || n == 0 || n > IT16_SLOTS)
		return;
	// The limit never cuts into the reserved or private range: with rsvd 10 and priv 20, asking
	// for 25 gives 30.
	t->max = n > t->rsvd + t->priv ? n : t->rsvd + t->priv;
}

void
itable16_set_packed(itable16 *t, int packed)
{
	if (t != nullptr)
		t->packed = packed;
}

int
itable16_alloc_with_dep(itable16 *t, itable16 *dep, void *value, uint32_t *out,
    int range)
{
	int r = range_number(range);
	if (r < 0)
		return EINVAL;
	// Packed tables fill the lowest hole first; others append and go back to holes only when the
	// tail fails. The first attempt's error is dropped and the second's returned.
	if (t->packed) {
		if (itable16_alloc_head(t, dep, value, out, r) == 0)
			return 0;
		return itable16_alloc_tail(t, dep, value, out, r);
	}
	if (itable16_alloc_tail(t, dep, value, out, r) == 0)
		return 0;
	return itable16_alloc_head(t, dep, value, out, r);
}

int
itable16_alloc(itable16 *t, void *value, uint32_t *out, int range)
{
	return itable16_alloc_with_dep(t, nullptr, value, out, range);
}

int
itable16_insert(itable16 *t, void *value, uint32_t i)
{
	if (i >= t->max) {
		kern_log(LOG_ERR, "itable16: inserting illegal index (%d)\n", int(i));
		return EINVAL;
	}
	void **s = slot_make(t, i);
	if (s == nullptr)
		return ENOMEM;
	// A marked slot refuses every insert, another mark too, until itable16_remove clears it.
	if (*s == ITABLE_INVALID)
		return ENOMEM;
	// Marking an empty slot succeeds but stores nothing, so a result of 0 does not prove that the
	// slot is in use.
	if (value == ITABLE_INVALID && *s == nullptr)
		return 0;
	*s = value;
	if (i >= t->hwm)
		t->hwm = i + 1;
	int r = range_of(t, i);
	if (i >= t->tail[r])
		t->tail[r] = i + 1;
	return 0;
}

void *
itable16_lookup(const itable16 *t, uint32_t i)
{
	void *v = itable16_slot(t, i);
	return is_value(v) ? v : nullptr;
}

void *
itable16_replace(itable16 *t, uint32_t i, void *value)
{
	// Replace never moves the mark, so it may store only below it. An empty slot there can be
	// filled, and the old content is returned raw.
	if (i >= t->hwm)
		return nullptr;
	void **s = slot_of(t, i);
	if (s == nullptr)
		return nullptr;
	void *old = *s;
	*s = value;
	return old;
}

// One past the highest used index in [lo, below), or 0 when none.
static uint32_t
highest_used(const itable16 *t, uint32_t lo, uint32_t below)
{
	// Missing levels are skipped whole: from j = 5000 with no l1[1], i drops to 4096 and the next
	// index tried is 4095.
	uint32_t i = below;
	while (i > lo) {
		uint32_t j = i - 1;
		if (t->l1[j >> 12] == nullptr) {
			i = j & ~4095u;
			continue;
		}
		if (t->l1[j >> 12]->leaf[(j >> 6) & 63] == nullptr) {
			i = j & ~63u;
			continue;
		}
		if (used(itable16_slot(t, j)))
			return j + 1;
		i = j;
	}
	return 0;
}

void
itable16_remove(itable16 *t, uint32_t i)
{
	if (i >= IT16_SLOTS)
		return;
	void **s = slot_of(t, i);
	if (s == nullptr || *s == nullptr)
		return;
	*s = nullptr;
	int r = range_of(t, i);
	// Lowering the hint keeps the freed index in reach of itable16_alloc_head, which never looks
	// below it.
	if (i < t->head[r])
		t->head[r] = i;
	if (t->hwm == i + 1)
		t->hwm = highest_used(t, 0, i);
	if (t->hwm == 0) {
		t->tail[IT_RSV] = t->tail[IT_PRV] = t->tail[IT_GEN] = 0;
		return;
	}
	if (t->tail[r] != i + 1)
		return;
	// When the top general index goes, the mark already gives the highest one left, so no second
	// scan is needed; a mark inside the lower ranges means none is left.
	if (r == IT_GEN)
		t->tail[r] = t->hwm > t->rsvd + t->priv ? t->hwm : 0;
	else
		t->tail[r] = highest_used(t, range_start(t, r), i);
}

void *
itable16_getnext(const itable16 *t, const uint32_t *after, uint32_t *out, int walk)
{
	uint32_t bound;
	if (walk == ITABLE_WALK_PRIVATE)
		bound = t->rsvd + t->priv;
	else if (walk == ITABLE_WALK_ALL)
		bound = t->hwm;
	else
		return nullptr;
	if (bound > IT16_SLOTS)
		bound = IT16_SLOTS;
	// An empty bound must leave here, since bound - 1 below would wrap.
	if (bound == 0)
		return nullptr;
	uint32_t i = 0;
	if (after != nullptr) {
		if (*after >= bound - 1)
			return nullptr;
		i = *after + 1;
	}
	while (i < bound) {
		it16_mid *mid = t->l1[i >> 12];
		if (mid == nullptr) {
			i = (i | 4095) + 1;
			continue;
		}
		it16_leaf *leaf = mid->leaf[(i >> 6) & 63];
		if (leaf == nullptr) {
			i = (i | 63) + 1;
			continue;
		}
		void *v = leaf->slot[i & 63];
		if (is_value(v)) {
			if (out != nullptr)
				*out = i;
			return v;
		}
		i++;
	}
	return nullptr;
}

int
itable16_invalidate(itable16 *t, uint32_t i)
{
	return itable16_insert(t, ITABLE_INVALID, i);
}

// The slot holds a count instead of a pointer: the first reference stores 1, the next 2. On a
// marked slot the insert refuses and the mark stays.
int
itable16_reference_dep(itable16 *t, uint32_t i)
{
	void *v = itable16_slot(t, i);
	uintptr_t count = is_value(v) ? reinterpret_cast<uintptr_t>(v) : 0;
	return itable16_insert(t, reinterpret_cast<void *>(count + 1), i);
}

int
itable16_dereference_dep(itable16 *t, uint32_t i)
{
	uintptr_t count = reinterpret_cast<uintptr_t>(itable16_slot(t, i));
	// The last reference goes through itable16_remove, so that the slot is empty again and the
	// hints and the mark follow.
	if (count == 1) {
		itable16_remove(t, i);
		return 0;
	}
	return itable16_insert(t, reinterpret_cast<void *>(count - 1), i);
}

// Frees every level and then the table, and returns how many slots were still in use, marks
// included. What the slots point to is left to the caller.
uint32_t
itable16_destroy(itable16 *t)
{
	uint32_t left = 0;
	for (it16_mid *mid : t->l1) {
		if (mid == nullptr)
			continue;
		for (it16_leaf *leaf : mid->leaf) {
			if (leaf == nullptr)
				continue;
			for (void *v : leaf->slot)
				if (used(v))
					left++;
			free(leaf, M_ITABLE16);
		}
		free(mid, M_ITABLE16);
	}
	free(t, M_ITABLE16);
	return left;
}

} // namespace kernel
