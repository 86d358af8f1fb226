#pragma once
// Physical memory sizing: the BIOS memory map, the tunables that limit it,
// and the memory test that builds phys_avail and dump_avail. The machine
// reaches the BIOS and the memory through the services record, so the
// host tests run the whole algorithm over synthetic maps.

#include "sys/types.h"

namespace kernel {

// One E820 descriptor as the BIOS writes it.
struct bios_smap {
	uint64_t base;
	uint64_t length;
	uint32_t type;
} __packed;
static_assert(sizeof(bios_smap) == 20);

enum : uint32_t { SMAP_TYPE_MEMORY = 1, SMAP_SIG = 0x534d4150 };

struct memsize_services {
	void *arg;
	// INT 0x12: 0 and the base memory in KiB, else non-zero.
	int (*int12)(void *arg, u_int *kb);
	// INT 0x15 E820 with *cont as continuation: 0 when the call
	// succeeded and EAX came back "SMAP", else non-zero.
	int (*e820)(void *arg, uint32_t *cont, bios_smap *desc);
	// INT 0x15 E801: 0 and the extended memory in KiB, else non-zero.
	int (*e801)(void *arg, u_int *kb);
	// Extended memory from CMOS bytes 0x17/0x18, in KiB.
	u_int (*cmos_extmem)(void *arg);
	// Maps [basemem, 640K) for the kernel and the BIOS.
	void (*map_basemem)(void *arg, u_int basemem_kb);
	// The pattern test of one page; true when it holds.
	bool (*test_page)(void *arg, vm_paddr_t pa);
	// Bootstraps the physical map once the map is known.
	void (*pmap_bootstrap)(void *arg, vm_paddr_t first);
};

constexpr int PHYSMAP_SIZE = 16;	// 8 segments
constexpr int PHYS_AVAIL_ARRAY_END = 10;

extern vm_paddr_t phys_avail[PHYS_AVAIL_ARRAY_END];
extern vm_paddr_t dump_avail[PHYS_AVAIL_ARRAY_END];
extern vm_paddr_t physmap[PHYSMAP_SIZE];
extern long Maxmem;
extern long physmem;
extern long realmem;
extern u_int basemem;
extern vm_paddr_t avail_end;

void getmemsize_with(vm_paddr_t first, const memsize_services *svc);

} // namespace kernel
