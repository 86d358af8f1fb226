#pragma once
// Brings the zone allocator up in a test process: on boot pages only, or
// also past the kernel memory map's start (buckets on).

#include "sys/malloc.h"
#include "machine/early_alloc.h"
#include "machine/host_sched.h"
#include "vm/uma.h"
#include "vm/uma_backend.h"
#include "vm/uma_int.h"

// With buckets off every allocation and free goes straight to slabs.
inline void
uma_test_boot(bool second_stage, bool buckets = true)
{
	kernel::host_kernel_init();
	if (!kernel::uma_started())
		kernel::malloc_init(kernel::M_TEMP);	// brings up the size zones
	if (second_stage)
		kernel::kmeminit(nullptr);
	if (!buckets)
		kernel::bucketdisable = 1;
}

// Slab of an item of an on-page or hash keg.
inline kernel::uma_slab_t
uma_test_slab(kernel::uma_zone_t z, void *item)
{
	return kernel::uma_item_slab(z, item);
}
