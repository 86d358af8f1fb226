// 32-bit index tables: a 16-bit table of 16-bit tables. Index i lives in
// lower table i >> 16 at slot i & 0xFFFF.

#include "itable_nest.h"
#include "sys/malloc.h"

namespace kernel {

// Ties the nested-table template to 16-bit tables on both levels and wraps it as the 32-bit
// interface. The upper table holds lower-table pointers by the high half of the index, and each
// lower table holds the caller's values. The traits adapt the 16-bit calls, while the control flow
// is in itable_nest. A table must come from itable32_create, since most operations expect its
// upper table to be there.
MALLOC_DEFINE(M_ITABLE32, "itable32", "32-bit index tables");

namespace {

struct traits32 {
	using table = itable32;
	using lower = itable16;
	using upper = itable16;
	using index = uint32_t;
	static constexpr unsigned shift = 16;
	// A lower table has 65536 slots, so a limit that leaves it that many or more is not passed
	// down to it.
	static constexpr uint64_t lower_full = IT16_SLOTS;
	static constexpr uint64_t size_max = IT16_SLOTS;
	static constexpr uint32_t kmax = 0xFFFF;
	// Allocation may go past a new lower table that yields nothing, as happens for a general index
	// when that table lies wholly in the private range.
	static constexpr bool create_once = false;

	static itable16 *up_lookup(const itable16 *u, uint32_t k)
	{ return static_cast<itable16 *>(itable16_lookup(u, k)); }
	static int up_insert(itable16 *u, itable16 *lt, uint32_t k)
	{ return itable16_insert(u, lt, k); }
	static void up_remove(itable16 *u, uint32_t k) { itable16_remove(u, k); }
	static uint32_t up_hwm(const itable16 *u) { return u->hwm; }
	static itable16 *up_getnext(const itable16 *u, const uint32_t *after, uint32_t *out)
	{ return static_cast<itable16 *>(itable16_getnext(u, after, out, ITABLE_WALK_ALL)); }
	// The count is dropped because the upper slots hold lower tables, which nest::destroy has
	// already emptied, counted and freed.
	static void up_destroy(itable16 *u) { (void)itable16_destroy(u); }

	static itable16 *lo_create(uint32_t r, uint32_t p) { return itable16_create(r, p); }
	static uint32_t lo_destroy(itable16 *lt) { return itable16_destroy(lt); }
	static void lo_set_packed(itable16 *lt, int p) { itable16_set_packed(lt, p); }
	static void lo_set_max(itable16 *lt, uint64_t n) { itable16_set_maxindex(lt, uint32_t(n)); }
	static int lo_alloc(itable16 *lt, itable16 *dep, void *v, uint32_t *out, int range)
	{ return itable16_alloc_with_dep(lt, dep, v, out, range); }
	static int lo_insert(itable16 *lt, void *v, uint32_t s) { return itable16_insert(lt, v, s); }
	static void *lo_lookup(const itable16 *lt, uint32_t s) { return itable16_lookup(lt, s); }
	// Raw, so a mark is seen as content; raise_hwm depends on that.
	static void *lo_raw(const itable16 *lt, uint32_t s) { return itable16_slot(lt, s); }
	static void *lo_replace(itable16 *lt, uint32_t s, void *v) { return itable16_replace(lt, s, v); }
	static void lo_remove(itable16 *lt, uint32_t s) { itable16_remove(lt, s); }
	static uint32_t lo_hwm(const itable16 *lt) { return lt->hwm; }
	// Summed in 64 bits so that two large ranges cannot wrap to a small total.
	static uint64_t lo_rp(const itable16 *lt) { return uint64_t(lt->rsvd) + lt->priv; }
	static void *lo_getnext(const itable16 *lt, const uint32_t *after, uint32_t *out, int w)
	{ return itable16_getnext(lt, after, out, w); }
};

using nest = itable_nest<traits32>;

} // namespace

uint32_t it32_private_min_low_table(const itable32 *t) { return nest::min_low(t); }
uint32_t it32_private_max_low_table(const itable32 *t) { return nest::max_low(t); }

itable32 *
itable32_create(uint32_t rsvd, uint32_t priv)
{
	auto *t = static_cast<itable32 *>(malloc(sizeof(itable32), M_ITABLE32,
	    M_NOWAIT | M_ZERO));
	if (t == nullptr)
		return nullptr;
	nest::init(t, rsvd, priv);
	// The upper table gets no reserved or private range, as its indexes are lower-table numbers;
	// the caller's ranges are shared out in alloc_lower.
	t->upper = itable16_create(0, 0);
	if (t->upper == nullptr) {
		free(t, M_ITABLE32);
		return nullptr;
	}
	return t;
}

void itable32_set_maxindex(itable32 *t, uint32_t n) { nest::set_maxindex(t, n); }
// Any nonzero value becomes 1, so set_packed can tell by comparison that nothing changes.
void itable32_set_packed(itable32 *t, int packed)
{ nest::set_packed(t, static_cast<uint16_t>(packed != 0)); }
itable16 *itable32_alloc_lower(itable32 *t, uint32_t k)
{ return k > 0xFFFF ? nullptr : nest::alloc_lower(t, k); }

int
itable32_alloc(itable32 *t, void *value, uint32_t *out, int range)
{
	return nest::alloc(t, nullptr, value, out, range);
}

int
itable32_alloc_with_dep(itable32 *t, itable32 *dep, void *value, uint32_t *out,
    int range)
{
	return nest::alloc(t, dep, value, out, range);
}

int itable32_insert(itable32 *t, void *value, uint32_t i) { return nest::insert(t, value, i); }
void *itable32_replace(itable32 *t, uint32_t i, void *value) { return nest::replace(t, i, value); }
void itable32_remove(itable32 *t, uint32_t i) { nest::remove(t, i); }
void *itable32_getnext(const itable32 *t, const uint32_t *after, uint32_t *out, int walk)
{ return nest::getnext(t, after, out, walk); }

int
itable32_invalidate(itable32 *t, uint32_t i)
{
	// Without a table this reports success, while the reference calls report ENOENT; a missing
	// lower table gives 0 in all three.
	return nest::on_slot(t, i, 0, itable16_invalidate);
}

int
itable32_reference_dep(itable32 *t, uint32_t i)
{
	return nest::on_slot(t, i, ENOENT, itable16_reference_dep);
}

int
itable32_dereference_dep(itable32 *t, uint32_t i)
{
	return nest::on_slot(t, i, ENOENT, itable16_dereference_dep);
}

uint32_t
itable32_destroy(itable32 *t)
{
	// The lower and upper tables go first, since they are reached through t.
	uint32_t left = nest::destroy(t);
	free(t, M_ITABLE32);
	return left;
}

} // namespace kernel
