// The early page region: page-aligned memory inside the image's BSS that
// carries the zone allocator until the kernel memory map serves pages.

#include "sys/systm.h"
#include "machine/early_alloc.h"
#include "machine/param.h"

namespace kernel {

namespace {
constexpr int EARLY_PAGES = 2048;	// 8 MiB
alignas(PAGE_SIZE) uint8_t early_region[EARLY_PAGES * PAGE_SIZE];
} // namespace

void
early_page_region(uint8_t **base, int *npages)
{
	*base = early_region;
	*npages = EARLY_PAGES;
}

} // namespace kernel
