#pragma once
// Brings the zone allocator up in a test process: as before uma_startup2
// (boot pages for new one-page kegs, buckets off), or past it.

#include "sys/malloc.h"
#include "machine/early_alloc.h"
#include "machine/host_sched.h"
#include "vm/uma.h"
#include "vm/uma_backend.h"
#include "vm/uma_int.h"

// Boot pages the pool may hold in a test process: a set per case that
// starts before uma_startup2, with room to spare.
constexpr int UMA_TEST_BOOT_POOL_MAX = 64 * kernel::UMA_BOOT_PAGES;

// With buckets off every allocation and free goes straight to slabs.
inline void
uma_test_boot(bool second_stage, bool buckets = true)
{
	kernel::host_kernel_init();
	if (!kernel::uma_started())
		kernel::malloc_init(kernel::M_TEMP);	// brings up the size zones
	if (second_stage) {
		kernel::kmeminit(nullptr);
	} else {
		// Host start-up allocates and so runs kmeminit; step back to the
		// state before uma_startup2 for kegs made from here on. Kegs made
		// then keep the boot pages they take, and a case may use them all
		// up: each case adds a fresh set, as a boot would (what earlier
		// cases left stays, so the pool holds at most
		// UMA_TEST_BOOT_POOL_MAX pages).
		kernel::booted = 0;
		kernel::bucketdisable = 1;
		kernel::uma_boot_pages_add(kernel::uma_backend_boot_pages(kernel::UMA_BOOT_PAGES),
		    kernel::UMA_BOOT_PAGES);
	}
	if (!buckets)
		kernel::bucketdisable = 1;
}

// Slab of an item of an on-page or hash keg.
inline kernel::uma_slab_t
uma_test_slab(kernel::uma_zone_t z, void *item)
{
	return kernel::uma_item_slab(z, item);
}
