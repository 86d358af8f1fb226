#pragma once
// Host machine: the page region behind the zone allocator, and failure
// injection so that tests can reach every allocation-failure path.
#include "sys/types.h"
namespace kernel {
// The region of page-aligned memory the zone allocator takes pages from.
void early_page_region(uint8_t **base, int *npages);
// The host region stands for the kernel memory map from the first
// allocation on: malloc before kmeminit brings malloc up whole.
constexpr bool early_region_is_kmem_map = true;
// True when this request for pages must fail (see host_pages_fail_after).
bool early_pages_fail();
// True when this kernel malloc must fail (see host_malloc_fail_after).
bool early_malloc_fail();
}
namespace kernel {
// The next n kernel mallocs succeed, then every one fails until reset
// with -1.
void host_malloc_fail_after(long n);
// The next n page requests of the zone allocator succeed, then every one
// fails until reset with -1.
void host_pages_fail_after(long n);
}
