// 64-bit index tables: a 32-bit table (indexed by the high word) of 32-bit
// tables (indexed by the low word).

#include "itable_nest.h"
#include "sys/malloc.h"

namespace kernel {

namespace {

// Ties the nested-table template to 32-bit tables on both levels, so a lookup passes through an
// upper table by high word and a lower one by low word, each itself made of 16-bit tables. The
// public calls join the two words into one 64-bit index with wide, run the template, and split a
// resulting index again. Reserved and private sizes and the limit are given as word pairs too.
struct traits64 {
	using table = itable64;
	using lower = itable32;
	using upper = itable32;
	using index = uint64_t;
	static constexpr unsigned shift = 32;
	static constexpr uint64_t lower_full = 0xFFFFFFFFu;	// no limit
	// A span is 2^32 indexes, one more than uint32_t can hold, so a range filling a span is cut to
	// this; uncut, the cast in alloc_lower would turn it into 0.
	static constexpr uint64_t size_max = 0xFFFFFFFFu;
	// The highest high word. alloc tests for it before adding one, as k + 1 would wrap to 0.
	static constexpr uint32_t kmax = 0xFFFFFFFFu;
	// Lower tables are numbered over 2^32: one new one is tried, no more.
	static constexpr bool create_once = true;

	static itable32 *up_lookup(const itable32 *u, uint32_t k)
	{ return static_cast<itable32 *>(itable32_lookup(u, k)); }
	static int up_insert(itable32 *u, itable32 *lt, uint32_t k)
	{ return itable32_insert(u, lt, k); }
	static void up_remove(itable32 *u, uint32_t k) { itable32_remove(u, k); }
	static uint32_t up_hwm(const itable32 *u) { return u->hwm; }
	static itable32 *up_getnext(const itable32 *u, const uint32_t *after, uint32_t *out)
	{ return static_cast<itable32 *>(itable32_getnext(u, after, out, ITABLE_WALK_ALL)); }
	static void up_destroy(itable32 *u) { (void)itable32_destroy(u); }

	static itable32 *lo_create(uint32_t r, uint32_t p) { return itable32_create(r, p); }
	static uint32_t lo_destroy(itable32 *lt) { return itable32_destroy(lt); }
	static void lo_set_packed(itable32 *lt, int p) { itable32_set_packed(lt, p); }
	static void lo_set_max(itable32 *lt, uint64_t n) { itable32_set_maxindex(lt, uint32_t(n)); }
	static int lo_alloc(itable32 *lt, itable32 *dep, void *v, uint32_t *out, int range)
	{ return itable32_alloc_with_dep(lt, dep, v, out, range); }
	static int lo_insert(itable32 *lt, void *v, uint32_t s) { return itable32_insert(lt, v, s); }
	static void *lo_lookup(const itable32 *lt, uint32_t s) { return itable32_lookup(lt, s); }
	// Finds the 16-bit table by the upper half of s and reads its slot raw, so marks are seen; s =
	// 0x10005 is slot 5 of table 1.
	static void *
	lo_raw(const itable32 *lt, uint32_t s)
	{
		auto *l16 = static_cast<itable16 *>(itable16_lookup(lt->upper, s >> 16));
		return l16 ? itable16_slot(l16, s & 0xFFFF) : nullptr;
	}
	static void *lo_replace(itable32 *lt, uint32_t s, void *v) { return itable32_replace(lt, s, v); }
	static void lo_remove(itable32 *lt, uint32_t s) { itable32_remove(lt, s); }
	static uint32_t lo_hwm(const itable32 *lt) { return lt->hwm; }
	static uint64_t lo_rp(const itable32 *lt) { return uint64_t(lt->rsvd) + lt->priv; }
	static void *lo_getnext(const itable32 *lt, const uint32_t *after, uint32_t *out, int w)
	{ return itable32_getnext(lt, after, out, w); }
};

using nest = itable_nest<traits64>;

// The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High 1 and
// low 5 give 0x100000005.
uint64_t
wide(const itable64_index &i)
{
	return (uint64_t(i.high) << 32) | i.low;
}

// The low word comes first, the order in which the callers below build their pairs too.
itable64_index
split(uint64_t v)
{
	return {uint32_t(v), uint32_t(v >> 32)};
}

} // namespace

uint32_t it64_private_min_low_table(const itable64 *t) { return nest::min_low(t); }
uint32_t it64_private_max_low_table(const itable64 *t) { return nest::max_low(t); }

itable64 *
itable64_create(uint32_t rsvd_low, uint32_t rsvd_high, uint32_t priv_low,
    uint32_t priv_high)
{
	// The malloc type must match the free calls below and in itable64_destroy.
	auto *t = static_cast<itable64 *>(malloc(sizeof(itable64), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (t == nullptr)
		return nullptr;
	nest::init(t, wide({rsvd_low, rsvd_high}), wide({priv_low, priv_high}));
	t->upper = itable32_create(0, 0);
	if (t->upper == nullptr) {
		free(t, M_TEMP);
		return nullptr;
	}
	return t;
}

void itable64_set_maxindex(itable64 *t, uint32_t low, uint32_t high)
{ nest::set_maxindex(t, wide({low, high})); }
void itable64_set_packed(itable64 *t, int packed) { nest::set_packed(t, packed != 0); }
itable32 *itable64_alloc_lower(itable64 *t, uint32_t k) { return nest::alloc_lower(t, k); }

static int
alloc64(itable64 *t, itable64 *dep, void *value, itable64_index *out, int range)
{
	uint64_t i;
	// i is set only on success, so it is read only then; on failure the caller's out is left as it
	// was.
	int error = nest::alloc(t, dep, value, &i, range);
	if (error == 0)
		*out = split(i);
	return error;
}

int
itable64_alloc(itable64 *t, void *value, itable64_index *out, int range)
{
	return alloc64(t, nullptr, value, out, range);
}

int
itable64_alloc_with_dep(itable64 *t, itable64 *dep, void *value,
    itable64_index *out, int range)
{
	return alloc64(t, dep, value, out, range);
}

int itable64_insert(itable64 *t, void *value, const itable64_index &i)
{ return nest::insert(t, value, wide(i)); }
void *itable64_replace(itable64 *t, const itable64_index &i, void *value)
{ return nest::replace(t, wide(i), value); }
void itable64_remove(itable64 *t, const itable64_index &i) { nest::remove(t, wide(i)); }
void *itable64_lookup(const itable64 *t, const itable64_index &i)
{ return nest::lookup(t, wide(i)); }

void *
itable64_getnext(const itable64 *t, const itable64_index *after,
    itable64_index *out, int walk)
{
	uint64_t a = after ? wide(*after) : 0, o = 0;
	// A null position must stay null: it starts the walk at index 0, while a position of 0 starts
	// it at 1.
	void *v = nest::getnext(t, after ? &a : nullptr, &o, walk);
	if (v != nullptr && out != nullptr)
		*out = split(o);
	return v;
}

int
itable64_invalidate(itable64 *t, const itable64_index &i)
{
	// The operation goes down one level at a time to the 16-bit slot, and each nested level then
	// checks its own high-water mark on the way back.
	return nest::on_slot(t, wide(i), 0, itable32_invalidate);
}

int
itable64_reference_dep(itable64 *t, const itable64_index &i)
{
	return nest::on_slot(t, wide(i), ENOENT, itable32_reference_dep);
}

int
itable64_dereference_dep(itable64 *t, const itable64_index &i)
{
	return nest::on_slot(t, wide(i), ENOENT, itable32_dereference_dep);
}

uint32_t
itable64_destroy(itable64 *t)
{
	// The total covers all lower tables, marks included.
	uint32_t left = nest::destroy(t);
	free(t, M_TEMP);
	return left;
}

} // namespace kernel
