#pragma once
// Index tables: small unsigned integers mapped to pointer-sized values, with
// allocation of free indexes in three ranges (reserved at the bottom, then
// private, then general up to the limit). A 16-bit table is a three-level
// radix; a 32-bit table is a 16-bit table of 16-bit tables; a 64-bit table
// is a 32-bit table of 32-bit tables. No locks: the owner serialises.

#include "sys/types.h"

namespace kernel {

// A slot that holds this counts as used for allocation and as empty for
// lookups and walks, until it is removed.
inline void *const ITABLE_INVALID = reinterpret_cast<void *>(0xDEADBEF0u);

// Range selectors for allocation.
enum : int {
	ITABLE_RANGE_RESERVED = 1,
	ITABLE_RANGE_PRIVATE = 2,
	ITABLE_RANGE_GENERAL = 4,
};
// Walk selectors.
enum : int {
	ITABLE_WALK_PRIVATE = 3,	// reserved and private ranges only
	ITABLE_WALK_ALL = 7,
};

constexpr uint32_t IT16_SLOTS = 65536;
constexpr int IT16_FANOUT = 64;		// entries of a level table (256 bytes)

struct it16_leaf {
	void *slot[IT16_FANOUT];
};
struct it16_mid {
	it16_leaf *leaf[IT16_FANOUT];
};
static_assert(sizeof(it16_leaf) == 256 && sizeof(it16_mid) == 256);

enum { IT_RSV = 0, IT_PRV = 1, IT_GEN = 2 };	// range numbers

struct itable16 {
	uint32_t hwm;		// one past the highest occupied slot
	uint32_t max;		// indexes are below this
	uint32_t rsvd;		// reserved range [0, rsvd)
	uint32_t priv;		// private range [rsvd, rsvd + priv)
	uint32_t tail[3];	// one past a range's highest occupied; 0: its start
	uint32_t head[3];	// no free index of a range lies below its hint
	uint32_t packed;	// lowest-free-first allocation
	it16_mid *l1[16];
};
static_assert(sizeof(itable16) == 108);

struct itable32 {
	uint32_t hwm;
	uint32_t max;		// 0xFFFFFFFF: none; read by companion tables
	uint32_t rsvd;
	uint32_t priv;
	uint16_t packed;
	uint16_t last_lower;	// lower table of the last allocation
	itable16 *upper;	// slot k: the 16-bit table of indexes k << 16 ...
};
static_assert(sizeof(itable32) == 24);

// A 64-bit index, low word first in memory.
struct itable64_index {
	uint32_t low;
	uint32_t high;
};
static_assert(sizeof(itable64_index) == 8);

struct itable64 {
	uint64_t hwm;
	uint64_t max;
	uint64_t rsvd;
	uint64_t priv;
	uint32_t packed;
	uint32_t last_lower;
	itable32 *upper;	// slot k: the 32-bit table of high word k
};
static_assert(offsetof(itable64, packed) == 32 && offsetof(itable64, upper) == 40);

// 16-bit tables. Index arguments above 16 bits are refused like any index
// at or beyond the limit.
itable16 *itable16_create(uint32_t rsvd, uint32_t priv);
void itable16_set_maxindex(itable16 *t, uint32_t n);
void itable16_set_packed(itable16 *t, int packed);
[[nodiscard]] int itable16_alloc(itable16 *t, void *value, uint32_t *out, int range);
[[nodiscard]] int itable16_alloc_with_dep(itable16 *t, itable16 *dep, void *value,
    uint32_t *out, int range);
[[nodiscard]] int itable16_insert(itable16 *t, void *value, uint32_t i);
void *itable16_replace(itable16 *t, uint32_t i, void *value);
void itable16_remove(itable16 *t, uint32_t i);
void *itable16_lookup(const itable16 *t, uint32_t i);
void *itable16_getnext(const itable16 *t, const uint32_t *after, uint32_t *out,
    int walk);
int itable16_invalidate(itable16 *t, uint32_t i);
int itable16_reference_dep(itable16 *t, uint32_t i);
int itable16_dereference_dep(itable16 *t, uint32_t i);
uint32_t itable16_destroy(itable16 *t);
// Allocation steps (range numbers IT_RSV, IT_PRV, IT_GEN).
int itable16_alloc_head(itable16 *t, itable16 *dep, void *value, uint32_t *out, int r);
int itable16_alloc_tail(itable16 *t, itable16 *dep, void *value, uint32_t *out, int r);
// Raw slot content (the mark included), 0 when absent.
void *itable16_slot(const itable16 *t, uint32_t i);

// 32-bit tables.
uint32_t it32_private_min_low_table(const itable32 *t);
uint32_t it32_private_max_low_table(const itable32 *t);
itable32 *itable32_create(uint32_t rsvd, uint32_t priv);
void itable32_set_maxindex(itable32 *t, uint32_t n);
void itable32_set_packed(itable32 *t, int packed);
itable16 *itable32_alloc_lower(itable32 *t, uint32_t k);
[[nodiscard]] int itable32_alloc(itable32 *t, void *value, uint32_t *out, int range);
[[nodiscard]] int itable32_alloc_with_dep(itable32 *t, itable32 *dep, void *value,
    uint32_t *out, int range);
[[nodiscard]] int itable32_insert(itable32 *t, void *value, uint32_t i);
void *itable32_replace(itable32 *t, uint32_t i, void *value);
void itable32_remove(itable32 *t, uint32_t i);
void *itable32_getnext(const itable32 *t, const uint32_t *after, uint32_t *out,
    int walk);
int itable32_invalidate(itable32 *t, uint32_t i);
int itable32_reference_dep(itable32 *t, uint32_t i);
int itable32_dereference_dep(itable32 *t, uint32_t i);
uint32_t itable32_destroy(itable32 *t);

// Hot: six dependent loads, no search.
inline void *
itable32_lookup(const itable32 *t, uint32_t i)
{
	if (t == nullptr || t->upper == nullptr)
		return nullptr;
	auto *lower = static_cast<const itable16 *>(itable16_lookup(t->upper, i >> 16));
	return lower ? itable16_lookup(lower, i & 0xFFFF) : nullptr;
}

// 64-bit tables.
uint32_t it64_private_min_low_table(const itable64 *t);
uint32_t it64_private_max_low_table(const itable64 *t);
itable64 *itable64_create(uint32_t rsvd_low, uint32_t rsvd_high, uint32_t priv_low,
    uint32_t priv_high);
void itable64_set_maxindex(itable64 *t, uint32_t low, uint32_t high);
void itable64_set_packed(itable64 *t, int packed);
itable32 *itable64_alloc_lower(itable64 *t, uint32_t k);
[[nodiscard]] int itable64_alloc(itable64 *t, void *value, itable64_index *out,
    int range);
[[nodiscard]] int itable64_alloc_with_dep(itable64 *t, itable64 *dep, void *value,
    itable64_index *out, int range);
[[nodiscard]] int itable64_insert(itable64 *t, void *value, const itable64_index &i);
void *itable64_replace(itable64 *t, const itable64_index &i, void *value);
void itable64_remove(itable64 *t, const itable64_index &i);
void *itable64_lookup(const itable64 *t, const itable64_index &i);
void *itable64_getnext(const itable64 *t, const itable64_index *after,
    itable64_index *out, int walk);
int itable64_invalidate(itable64 *t, const itable64_index &i);
int itable64_reference_dep(itable64 *t, const itable64_index &i);
int itable64_dereference_dep(itable64 *t, const itable64_index &i);
uint32_t itable64_destroy(itable64 *t);

} // namespace kernel
