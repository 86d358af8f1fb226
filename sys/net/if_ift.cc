// The interface index spaces: 16-bit indexes in buckets of 64 slots, with a
// reserved range at the bottom, a private range above it and the general
// range up to 65534. Index 0 and 65535 are never handed out, nor the last
// index of the private range. A slot holds 0 (free), a pointer, a
// reference count or IFT_INVALID (a deleted object still in flight).

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IFTABLE, "iftable", "interface index tables");

namespace {

uint8_t *
ift_counts(ift *t)
{
	return t->ift_nbuckets <= 4 ? t->ift_counts.inl : t->ift_counts.ptr;
}

// Grows the bucket array by factors of four until it covers bucket b.
int
ift_grow(ift *t, uint32_t b)
{
	if (t->ift_buckets == nullptr) {
		t->ift_buckets = &t->ift_inline;
		t->ift_nbuckets = 1;
	}
	while (b >= t->ift_nbuckets) {
		uint32_t n = t->ift_nbuckets * 4u;
		auto **nb = static_cast<uint32_t **>(malloc(n * sizeof(void *), M_IFTABLE,
		    M_NOWAIT | M_ZERO));
		if (nb == nullptr)
			return ENOMEM;
		uint8_t *nc = nullptr;
		if (n > 4) {
			nc = static_cast<uint8_t *>(malloc(n, M_IFTABLE, M_NOWAIT | M_ZERO));
			if (nc == nullptr) {
				free(nb, M_IFTABLE);
				return ENOMEM;
			}
		}
		uint8_t *oc = ift_counts(t);
		for (uint32_t i = 0; i < t->ift_nbuckets; i++)
			nb[i] = t->ift_buckets[i];
		if (nc != nullptr) {
			memcpy(nc, oc, t->ift_nbuckets);
			if (t->ift_nbuckets > 4)
				free(oc, M_IFTABLE);
			t->ift_counts.ptr = nc;
		}
		if (t->ift_buckets != &t->ift_inline)
			free(t->ift_buckets, M_IFTABLE);
		t->ift_buckets = nb;
		t->ift_nbuckets = uint16_t(n);
	}
	return 0;
}

int
ift_bucket(ift *t, uint32_t b)
{
	int error = ift_grow(t, b);
	if (error != 0)
		return error;
	if (t->ift_buckets[b] == nullptr) {
		t->ift_buckets[b] = static_cast<uint32_t *>(malloc(IFT_BUCKET_SLOTS * 4, M_IFTABLE,
		    M_NOWAIT | M_ZERO));
		if (t->ift_buckets[b] == nullptr)
			return ENOMEM;
	}
	return 0;
}

void
ift_raise_marks(ift *t, uint32_t index)
{
	uint16_t n = uint16_t(index + 1);
	if (n > t->ift_hwm)
		t->ift_hwm = n;
	if (t->ift_rsvd_end != 0 && index <= t->ift_rsvd_end && n > t->ift_rsvd_hwm)
		t->ift_rsvd_hwm = n;
	if (t->ift_priv_end != 0 && index <= t->ift_priv_end && n > t->ift_priv_hwm)
		t->ift_priv_hwm = n;
}

// Highest used index below `below`, at or above `floor`, plus one; floor
// when there is none.
uint32_t
ift_top_below(const ift *t, uint32_t below, uint32_t floor)
{
	for (uint32_t i = below; i > floor; i--)
		if (ift_slot(t, i - 1) != 0)
			return i;
	return floor;
}

} // namespace

uint32_t
ift_slot(const ift *t, uint32_t index)
{
	uint32_t b = index / IFT_BUCKET_SLOTS;
	if (t->ift_buckets == nullptr || b >= t->ift_nbuckets || t->ift_buckets[b] == nullptr)
		return 0;
	return t->ift_buckets[b][index % IFT_BUCKET_SLOTS];
}

void
ift_init(ift *t, uint32_t private_buckets, uint32_t reserved_buckets)
{
	KASSERT(private_buckets <= 1023, ("max_private_buckets <= (IFT_BUCKET(IFT_MAXINDEX))"));
	KASSERT(reserved_buckets <= 1023, ("max_reserved_buckets <= (IFT_BUCKET(IFT_MAXINDEX))"));
	memset(t, 0, sizeof(*t));
	t->ift_rsvd_end = reserved_buckets ? uint16_t(64 * reserved_buckets - 1) : 0;
	if (private_buckets)
		t->ift_priv_end = uint16_t(64 * private_buckets - 1 +
		    (reserved_buckets ? t->ift_rsvd_end + 1 : 0));
}

int
ift_insert(ift *t, void *obj, uint32_t index)
{
	if (index >= IFT_MAXINDEX)
		panic("iftable_insert bad index");
	uint32_t old = ift_slot(t, index);
	if (old == IFT_INVALID)
		return ENOMEM;
	int error = ift_bucket(t, index / IFT_BUCKET_SLOTS);
	if (error != 0)
		return error;
	if (old == 0)
		ift_counts(t)[index / IFT_BUCKET_SLOTS]++;
	t->ift_buckets[index / IFT_BUCKET_SLOTS][index % IFT_BUCKET_SLOTS] =
	    uint32_t(uintptr_t(obj));
	ift_raise_marks(t, index);
	return 0;
}

int
ift_alloc(ift *t, void *obj, const ift *dep, uint16_t *out, int priv)
{
	uint32_t floor, limit;
	if (priv && t->ift_priv_end != 0) {
		floor = t->ift_rsvd_end ? t->ift_rsvd_end + 1u : 0;
		limit = t->ift_priv_end;
	} else {
		floor = t->ift_priv_end ? t->ift_priv_end + 1u
		    : (t->ift_rsvd_end ? t->ift_rsvd_end + 1u : 0);
		limit = IFT_MAXINDEX;
	}
	if (floor == 0)
		floor = 1;	// index 0 is never allocated
	auto free_at = [&](uint32_t i) {
		return ift_slot(t, i) == 0 && (dep == nullptr || ift_slot(dep, i) == 0);
	};
	// Above the range's mark first (a fresh slot), then the lowest hole.
	uint32_t mark = priv && t->ift_priv_end ? t->ift_priv_hwm : t->ift_hwm;
	uint32_t start = mark > floor ? mark : floor;
	uint32_t found = limit;
	for (uint32_t i = start; i < limit; i++)
		if (free_at(i)) {
			found = i;
			break;
		}
	if (found == limit)
		for (uint32_t i = floor; i < start && i < limit; i++)
			if (free_at(i)) {
				found = i;
				break;
			}
	if (found == limit)
		return IFT_ENOSPACE;
	int error = ift_insert(t, obj, found);
	if (error != 0)
		return error;
	*out = uint16_t(found);
	return 0;
}

void
ift_remove(ift *t, uint32_t index)
{
	uint32_t v = ift_slot(t, index);
	if (v == 0)
		return;
	uint32_t b = index / IFT_BUCKET_SLOTS;
	t->ift_buckets[b][index % IFT_BUCKET_SLOTS] = 0;
	if (--ift_counts(t)[b] == 0) {
		free(t->ift_buckets[b], M_IFTABLE);
		t->ift_buckets[b] = nullptr;
	}
	// Marks come down to one above the highest index still used.
	if (index + 1 == t->ift_hwm)
		t->ift_hwm = uint16_t(ift_top_below(t, index, 0));
	if (t->ift_priv_end && index + 1 == t->ift_priv_hwm)
		t->ift_priv_hwm = uint16_t(ift_top_below(t, index,
		    t->ift_rsvd_end ? t->ift_rsvd_end + 1u : 0));
	if (t->ift_rsvd_end && index + 1 == t->ift_rsvd_hwm)
		t->ift_rsvd_hwm = uint16_t(ift_top_below(t, index, 0));
}

void
ift_invalidate(ift *t, uint32_t index)
{
	uint32_t b = index / IFT_BUCKET_SLOTS;
	if (ift_slot(t, index) != 0)
		t->ift_buckets[b][index % IFT_BUCKET_SLOTS] = IFT_INVALID;
}

void *
ift_getnext(const ift *t, uint32_t index, int private_only)
{
	uint32_t end = t->ift_hwm;
	if (private_only) {
		if (t->ift_priv_end)
			end = t->ift_priv_hwm;
		else if (t->ift_rsvd_end)
			end = t->ift_rsvd_hwm;
		else
			return nullptr;
	}
	for (uint32_t i = index + 1; i < end; i++)
		if (void *o = ift_lookup(t, i))
			return o;
	return nullptr;
}

uint32_t
ift_getnext_index(const ift *t, uint32_t index)
{
	for (uint32_t i = index + 1; i < t->ift_hwm; i++)
		if (ift_slot(t, i) != 0)
			return i;
	return 0;
}

int
ift_reference(ift *t, uint32_t index)
{
	if (index >= IFT_MAXINDEX)
		panic("ift_reference bad index");
	uint32_t v = ift_slot(t, index);
	return ift_insert(t, reinterpret_cast<void *>(uintptr_t(v + 1)), index);
}

void
ift_dereference(ift *t, uint32_t index)
{
	uint32_t v = ift_slot(t, index);
	if (v == 0)
		panic("ift_dereference no references");
	if (v == 1)
		ift_remove(t, index);
	else
		t->ift_buckets[index / IFT_BUCKET_SLOTS][index % IFT_BUCKET_SLOTS] = v - 1;
}

void
ift_destroy(ift *t)
{
	if (t->ift_buckets != nullptr) {
		for (uint32_t b = 0; b < t->ift_nbuckets; b++)
			if (t->ift_buckets[b] != nullptr)
				free(t->ift_buckets[b], M_IFTABLE);
		if (t->ift_nbuckets > 4)
			free(t->ift_counts.ptr, M_IFTABLE);
		if (t->ift_buckets != &t->ift_inline)
			free(t->ift_buckets, M_IFTABLE);
	}
	memset(t, 0, sizeof(*t));
}

} // namespace kernel
