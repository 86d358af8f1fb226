/*
 * Runs the operations of a two-level index table on top of the table types the traits name. An
 * index splits into a lower-table number and a slot; get finds the lower table, and alloc_lower
 * makes one and gives it its share of the ranges, the limit and the packed flag. The table keeps
 * its own high-water mark and the last lower table used, which alloc and remove update from what
 * the lower tables report. init must run first, and the upper table must be set before anything is
 * stored.
 */
#pragma once
// The 32-bit and 64-bit index tables are both "a table of tables": an upper
// table whose slot k holds the lower table for indexes k << shift onwards.
// One template serves both; the traits say what the two levels are.

#include "sys/itable.h"
#include "sys/systm.h"

namespace kernel {

template <class T>
struct itable_nest {
	using table = typename T::table;
	using lower = typename T::lower;
	using upper = typename T::upper;
	using index = typename T::index;
	static constexpr unsigned S = T::shift;
	static constexpr uint64_t span = uint64_t(1) << S;

	static uint32_t knum(index i) { return uint32_t(uint64_t(i) >> S); }
	static uint32_t slot(index i) { return uint32_t(uint64_t(i) & (span - 1)); }
	// s is 64 bits wide because a full lower table's mark can equal span: with S 16, k = 1 and s =
	// 65536 give 131072.
	static index compose(uint32_t k, uint64_t s) { return index((uint64_t(k) << S) + s); }

	static uint32_t min_low(const table *t) { return knum(t->rsvd); }
	static uint32_t
	max_low(const table *t)
	{
		return knum(index(t->rsvd + t->priv - 1));
	}

	// A lower table that would hold no index below the limit is never made.
	static bool
	beyond(const table *t, uint32_t k)
	{
		return (uint64_t(k) << S) >= uint64_t(t->max);
	}

	// Counts the indexes from the start of table k to the limit: with S 16 and max 100000, table 1
	// may use 34464. It needs a k that is not beyond the limit, or the subtraction wraps.
	static uint64_t
	lower_limit(const table *t, uint32_t k)
	{
		uint64_t rem = uint64_t(t->max) - (uint64_t(k) << S);
		return rem < T::lower_full ? rem : T::lower_full;
	}

	static lower *
	get(const table *t, uint32_t k)
	{
		return t->upper ? T::up_lookup(t->upper, k) : nullptr;
	}

	static lower *
	alloc_lower(table *t, uint32_t k)
	{
		if (beyond(t, k))
			return nullptr;
		// Cuts the ranges to this span. With S 16, rsvd 100 and priv 70000, table 0 gets 100
		// reserved and 65436 private, and table 1 gets 0 and 4564.
		uint64_t r = t->rsvd, p = t->priv, base = uint64_t(k) << S;
		uint64_t rk = 0, pk = 0;
		if (k <= max_low(t)) {
			if (r > base)
				rk = r - base < span ? r - base : span;
			uint64_t lo = r > base ? r : base;
			uint64_t hi = r + p < base + span ? r + p : base + span;
			pk = hi > lo ? hi - lo : 0;
		}
		// A span wholly inside one range keeps every usable index there.
		if (rk > T::size_max)
			rk = T::size_max;
		if (pk > T::size_max)
			pk = T::size_max;
		lower *lt = T::lo_create(uint32_t(rk), uint32_t(pk));
		if (lt == nullptr)
			return nullptr;
		if (T::up_insert(t->upper, lt, k) != 0) {
			T::lo_destroy(lt);
			return nullptr;
		}
		T::lo_set_packed(lt, t->packed);
		uint64_t lim = lower_limit(t, k);
		if (lim < T::lower_full)
			T::lo_set_max(lt, lim);
		return lt;
	}

	static lower *
	obtain(table *t, uint32_t k)
	{
		lower *lt = get(t, k);
		return lt ? lt : alloc_lower(t, k);
	}

	// The slot is read again because an operation can succeed and leave it empty, as marking an
	// empty slot or dropping the last reference does.
	static void
	raise_hwm(table *t, lower *lt, index i)
	{
		if (T::lo_raw(lt, slot(i)) != nullptr && i >= t->hwm)
			t->hwm = i + 1;
	}

	static void
	init(table *t, index rsvd, index priv)
	{
		t->hwm = 0;
		t->max = index(~index(0));
		t->rsvd = rsvd;
		t->priv = priv;
		t->packed = 0;
		t->last_lower = 0;
	}

	static int
	alloc(table *t, table *dep, void *value, index *out, int range)
	{
		if (range != ITABLE_RANGE_PRIVATE && range != ITABLE_RANGE_GENERAL)
			return EINVAL;
		bool prv = range == ITABLE_RANGE_PRIVATE;
		// Packed tables go back to the last lower table used, which remove moves down; others
		// start at the high-water mark.
		uint32_t start = t->packed ? t->last_lower : knum(t->hwm);
		if (prv)
			start = min_low(t);
		uint32_t k = start;
		for (;;) {
			if (prv && k > max_low(t))
				return ENOMEM;
			lower *lt = get(t, k);
			bool created = false;
			if (lt == nullptr && !beyond(t, k)) {
				lt = alloc_lower(t, k);
				if (lt == nullptr)
					return ENOMEM;
				created = true;
			}
			if (lt != nullptr) {
				lower *dlt = nullptr;
				if (dep != nullptr && !beyond(dep, k)) {
					dlt = obtain(dep, k);
					if (dlt == nullptr)
						return ENOMEM;
				}
				uint32_t s;
				int error = T::lo_alloc(lt, dlt, value, &s, range);
				if (error == 0) {
					index i = compose(k, s);
					t->last_lower = k;
					if (i >= t->hwm)
						t->hwm = i + 1;
					*out = i;
					return 0;
				}
				if (error != ENOMEM)
					return error;
				if (created && T::create_once)
					return ENOMEM;
			}
			k = (k == T::kmax || beyond(t, k + 1)) ? 0 : k + 1;
			if (k == start)
				return ENOMEM;
		}
	}

	static int
	insert(table *t, void *value, index i)
	{
		// An index equal to the limit reaches the lower table when it has
		// a place there, so that its refusal is logged.
		if (i > t->max || (i == t->max && slot(i) == 0))
			return EINVAL;
		// With S 16 and max 70000, index 70000 is slot 4464 of table 1, whose own limit of 4464
		// refuses it.
		lower *lt = obtain(t, knum(i));
		if (lt == nullptr)
			return ENOMEM;
		int error = T::lo_insert(lt, value, slot(i));
		if (error == 0)
			raise_hwm(t, lt, i);
		return error;
	}

	static void *
	lookup(const table *t, index i)
	{
		lower *lt = t ? get(t, knum(i)) : nullptr;
		return lt ? T::lo_lookup(lt, slot(i)) : nullptr;
	}

	static void *
	replace(table *t, index i, void *value)
	{
		lower *lt = obtain(t, knum(i));
		return lt ? T::lo_replace(lt, slot(i), value) : nullptr;
	}

	static void
	remove(table *t, index i)
	{
		uint32_t k = knum(i);
		lower *lt = get(t, k);
		if (lt == nullptr)
			return;
		T::lo_remove(lt, slot(i));
		if (t->last_lower > k)
			t->last_lower = k;
		if (t->hwm != i + 1)
			return;
		// Drop emptied lower tables from the top; the upper table's own
		// high-water mark finds the next one down.
		for (;;) {
			lt = get(t, k);
			if (lt != nullptr && T::lo_hwm(lt) != 0) {
				t->hwm = compose(k, T::lo_hwm(lt));
				return;
			}
			// The upper slot must be cleared along with the table, both to drop the dead pointer
			// and to lower the upper mark that picks the next k.
			if (lt != nullptr) {
				T::lo_destroy(lt);
				T::up_remove(t->upper, k);
			}
			uint32_t uh = T::up_hwm(t->upper);
			if (uh == 0 || (lt == nullptr && uh - 1 >= k)) {
				t->hwm = 0;
				return;
			}
			k = uh - 1;
		}
	}

	// The lower walk returns only slots after the given one, so slot 0 needs this separate look.
	// In a private walk it counts only when the lower table has a reserved or private share.
	static void *
	first_slot(lower *lt, int walk)
	{
		void *v = T::lo_lookup(lt, 0);
		if (v != nullptr && (walk == ITABLE_WALK_ALL || T::lo_rp(lt) > 0))
			return v;
		return nullptr;
	}

	static void *
	getnext(const table *t, const index *after, index *out, int walk)
	{
		if (t == nullptr || t->upper == nullptr ||
		    (walk != ITABLE_WALK_PRIVATE && walk != ITABLE_WALK_ALL))
			return nullptr;
		// With both sizes 0, max_low wraps to the highest number and would not stop the walk.
		if (walk == ITABLE_WALK_PRIVATE && t->rsvd == 0 && t->priv == 0)
			return nullptr;
		uint32_t k = 0, s = 0;
		lower *lt;
		if (after != nullptr) {
			k = knum(*after);
			s = slot(*after);
			lt = get(t, k);
		} else {
			lt = get(t, 0);
			if (lt != nullptr) {
				if (void *v = first_slot(lt, walk)) {
					if (out)
						*out = 0;
					return v;
				}
			}
		}
		for (;;) {
			if (lt != nullptr) {
				uint32_t o;
				if (void *v = T::lo_getnext(lt, &s, &o, walk)) {
					if (out)
						*out = compose(k, o);
					return v;
				}
			}
			uint32_t nk;
			if (T::up_getnext(t->upper, &k, &nk) == nullptr)
				return nullptr;
			k = nk;
			if (walk == ITABLE_WALK_PRIVATE && k > max_low(t))
				return nullptr;
			lt = get(t, k);
			s = 0;
			if (void *v = first_slot(lt, walk)) {
				if (out)
					*out = compose(k, 0);
				return v;
			}
		}
	}

	static void
	set_maxindex(table *t, index n)
	{
		if (t == nullptr || n == 0)
			return;
		// The table that held the old top gets its full range back first; if the new top falls in
		// it too, the shorter limit is set again below.
		if (lower *old = get(t, knum(index(t->max - 1))))
			T::lo_set_max(old, T::lower_full);
		t->max = n;
		uint32_t k = knum(index(n - 1));
		if (lower *lt = get(t, k)) {
			uint64_t lim = lower_limit(t, k);
			if (lim < T::lower_full)
				T::lo_set_max(lt, lim);
		}
	}

	template <class F>
	static void
	each_lower(const table *t, F f)
	{
		uint32_t k;
		const uint32_t *after = nullptr;
		// after points at k, the same variable the walk writes; this works because the walk copies
		// the position before it stores the next.
		while (lower *lt = T::up_getnext(t->upper, after, &k)) {
			f(lt);
			after = &k;
		}
	}

	static void
	set_packed(table *t, int packed)
	{
		if (t == nullptr || int(t->packed) == packed)
			return;
		t->packed = packed;
		// Tables made later take the flag in alloc_lower.
		each_lower(t, [&](lower *lt) { T::lo_set_packed(lt, packed); });
	}

	// Invalidate and the counts run on an existing lower table only.
	template <class Op>
	static int
	on_slot(table *t, index i, int none, Op op)
	{
		if (t == nullptr || t->upper == nullptr)
			return none;
		lower *lt = get(t, knum(i));
		if (lt == nullptr)
			return 0;
		int error = op(lt, slot(i));
		if (error == 0)
			raise_hwm(t, lt, i);
		return error;
	}

	static uint32_t
	destroy(table *t)
	{
		uint32_t left = 0;
		// The upper table still holds the freed pointers until up_destroy, which only counts them
		// and never follows them.
		each_lower(t, [&](lower *lt) { left += T::lo_destroy(lt); });
		T::up_destroy(t->upper);
		return left;
	}
};

} // namespace kernel
