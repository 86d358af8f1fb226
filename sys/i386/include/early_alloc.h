#pragma once
// The page region of the image's own memory behind the zone allocator
// until the kernel memory map serves pages.
#include "sys/types.h"
namespace kernel {
void early_page_region(uint8_t **base, int *npages);
// Allocations before the VM start-up live on boot pages until kmeminit.
constexpr bool early_region_is_kmem_map = false;
inline bool early_pages_fail() { return false; }
inline bool early_malloc_fail() { return false; }
}
