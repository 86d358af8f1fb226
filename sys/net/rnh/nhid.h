#pragma once
// The next-hop index space: a base index table split into reserved,
// private and public ranges, and an extended table above the base limit.
// Every next hop of the system has one index here; the tables own nothing.

#include "sys/types.h"

namespace kernel {

struct itable32;
struct rnh;

enum : uint8_t {
	NHID_RESERVED = 1,
	NHID_PRIVATE = 2,
	NHID_REGULAR = 4,
	NHID_EXTENDED = 8,
	NHID_PUBLIC = 12,
	NHID_ANY = 15,
};

constexpr uint32_t NHID_DEFAULT_MAXIDX = 131070;
constexpr uint32_t NHID_SPACE_END = 0x1ffffc;

extern itable32 *rnhtable;
extern itable32 *rnhtable_ext;
extern uint32_t rnhtable_public_entry_start;

void nhid_init(uint32_t reserved, uint32_t priv);
void nhid_set_maxidx(uint32_t limit);
uint32_t nhid_get_public_base();
uint32_t nhid_get_extended_base();
uint32_t nhid_get_rnhtable_maxindex();
uint32_t nhid_get_rnhtable_ext_maxindex();
[[nodiscard]] int nhid_alloc_idx(rnh *nh, uint32_t *index, uint8_t nhclass);
[[nodiscard]] int nhid_insert_idx(rnh *nh, uint32_t index);
rnh *nhid_lookup_idx(uint32_t index);
int nhid_invalidate_idx(uint32_t index);
void nhid_remove_idx(uint32_t index);
rnh *nhid_getnext_idx(const uint32_t *from, uint32_t *out, uint8_t nhclass);
const char *nhid_range_to_string(uint8_t nhclass);
int nhid_map_to_itable32_range(uint8_t nhclass);
// Tears both tables down again (host tests).
void nhid_fini();

} // namespace kernel
