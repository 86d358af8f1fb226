// Physical memory sizing over the BIOS services and the memory test.

#include "sys/kenv.h"
#include "sys/libkern.h"
#include "sys/reboot.h"
#include "sys/systm.h"
#include "machine/md_var.h"
#include "machine/memsize.h"
#include "machine/param.h"
#include "machine/trap.h"

namespace kernel {


// Sizes physical memory through the callbacks in svc and publishes the result in these globals.
// Base memory comes first, then the E820 segments go into physmap, with E801 or the CMOS as the
// fallback when no segment was stored. Maxmem is settled next, because the pmap bootstrap and the
// page loop follow it. The loop then builds two lists of start and end pairs: phys_avail for pages
// that passed the test, and dump_avail, which also takes the kernel's own pages. The tail of the
// last phys_avail chunk is finally set aside for the message buffer.
vm_paddr_t phys_avail[PHYS_AVAIL_ARRAY_END];
vm_paddr_t dump_avail[PHYS_AVAIL_ARRAY_END];
vm_paddr_t physmap[PHYSMAP_SIZE];
long Maxmem;
long physmem;
long realmem;
u_int basemem;
vm_paddr_t avail_end;

namespace {

constexpr u_int RB_VERBOSE_MAP = 0x800;

void
cap_basemem(const memsize_services *svc)
{
	if (basemem > 640) {
		printf("Preposterous BIOS basemem of %uK, truncating to 640K\n", basemem);
		basemem = 640;
	}
	svc->map_basemem(svc->arg, basemem);
}

// Extends the chunk list at *idx with [pa, pa + PAGE_SIZE); false when a
// new chunk would not fit.
bool
add_page(vm_paddr_t *avail, int *idx, vm_paddr_t pa)
{
	// The end of a chunk is exclusive, so a page starting exactly there just moves the end up.
	// With a chunk [0x1000, 0x5000), page 0x5000 makes it [0x1000, 0x6000), while page 0x7000
	// opens a new pair.
	if (avail[*idx + 1] == pa) {
		avail[*idx + 1] += PAGE_SIZE;
		return true;
	}
	// Stopping short of the array's end leaves zeroed entries behind the last chunk, which end the
	// list.
	if (*idx + 2 >= PHYS_AVAIL_ARRAY_END - 2)
		return false;
	*idx += 2;
	avail[*idx] = pa;
	avail[*idx + 1] = pa + PAGE_SIZE;
	return true;
}

} // namespace

void
getmemsize_with(vm_paddr_t first, const memsize_services *svc)
{
	int hasbrokenint12 = 0;
	TUNABLE_INT_FETCH("hw.hasbrokenint12", &hasbrokenint12);
	bzero(physmap, sizeof(physmap));
	bzero(phys_avail, sizeof(phys_avail));
	bzero(dump_avail, sizeof(dump_avail));
	basemem = 0;
	physmem = 0;

	if (!hasbrokenint12) {
		u_int kb = 0;
		if (svc->int12(svc->arg, &kb) == 0)
			basemem = kb;
		cap_basemem(svc);
	}

	int physmap_idx = 0;
	uint32_t cont = 0;
	bool first_seg = true;
	do {
		bios_smap smap;
		// A failed call ends the scan but keeps the segments gathered so far. The continue
		// statements below jump to the loop condition, so a skipped entry with cont at 0 ends the
		// scan as well.
		if (svc->e820(svc->arg, &cont, &smap) != 0)
			break;
		if (boothowto & RB_VERBOSE_MAP)
			printf("SMAP type=%02x base=%016llx len=%016llx\n", smap.type,
			    static_cast<unsigned long long>(smap.base),
			    static_cast<unsigned long long>(smap.length));
		if (smap.type != SMAP_TYPE_MEMORY || smap.length == 0)
			continue;
		if (smap.base >= 0xffffffffull) {
			printf("%uK of memory above 4GB ignored\n",
			    static_cast<u_int>(smap.length / 1024));
			continue;
		}
		bool overlap = false;
		// A region must start at or above the end of each stored segment. This also drops regions
		// that merely arrive out of order: after [1M, 64M), a region [0, 640K) is ignored.
		for (int i = 0; i <= physmap_idx && !first_seg; i += 2)
			if (smap.base < physmap[i + 1])
				overlap = true;
		if (overlap) {
			if (boothowto & RB_VERBOSE_MAP)
				printf("Overlapping or non-montonic memory region, ignoring second region\n");
			continue;
		}
		if (!first_seg && smap.base == physmap[physmap_idx + 1]) {
			physmap[physmap_idx + 1] += smap.length;
			continue;
		}
		if (!first_seg)
			physmap_idx += 2;
		if (physmap_idx == PHYSMAP_SIZE) {
			printf("Too many segments in the physical address map, giving up\n");
			// Step back to the last stored segment, since the code below reads physmap at this
			// index.
			physmap_idx -= 2;
			break;
		}
		physmap[physmap_idx] = smap.base;
		physmap[physmap_idx + 1] = smap.base + smap.length;
		first_seg = false;
	} while (cont != 0);

	if (basemem == 0) {
		basemem = 640;
		// INT 12 gave nothing, so the segment starting at 0 decides: one ending at 0x9fc00 gives
		// 639K. Without such a segment 640K stands.
		for (int i = 0; i <= physmap_idx; i += 2) {
			if (physmap[i] == 0 && physmap[i + 1] != 0) {
				basemem = physmap[i + 1] / 1024;
				break;
			}
		}
		cap_basemem(svc);
	}

	// No E820 segment was stored. Build two from the base memory size and the extended memory
	// size, which is counted in K from 1 MB up.
	if (physmap[1] == 0) {
		u_int extmem;
		if (svc->e801(svc->arg, &extmem) != 0)
			extmem = svc->cmos_extmem(svc->arg);
		// A size inside the sixteenth megabyte is cut so that the segment ends at 16 MB: 15872K
		// becomes 15360K.
		if (extmem > 15 * 1024 && extmem < 16 * 1024)
			extmem = 15 * 1024;
		physmap[0] = 0;
		physmap[1] = basemem * 1024;
		physmap_idx = 2;
		physmap[physmap_idx] = 0x100000;
		physmap[physmap_idx + 1] = physmap[physmap_idx] + extmem * 1024;
	}

	Maxmem = atop(physmap[physmap_idx + 1]);

	char *s = getenv("machdep.panic_on_nmi");
	if (s != nullptr) {
		// The value counts only if the whole string parses as a number; an empty string or
		// trailing text leaves panic_on_nmi alone.
		const char *end;
		long v = static_cast<long>(strtoul(s, &end, 0));
		if (*s != '\0' && *end == '\0')
			panic_on_nmi = v;
	}

	// "hw.physmem" may only lower memory: above the map's end lie pages
	// the BIOS keeps for itself (they pass the memory test all the same),
	// so a larger value is refused.
	u_long physmem_tunable;
	if (TUNABLE_ULONG_FETCH("hw.physmem", &physmem_tunable) &&
	    atop(physmem_tunable) < u_long(Maxmem))
		Maxmem = atop(physmem_tunable);
	if (atop(physmap[physmap_idx + 1]) != u_long(Maxmem) && (boothowto & RB_VERBOSE_MAP))
		printf("Physical memory use set to %ldK\n", Maxmem * 4);

	svc->pmap_bootstrap(svc->arg, first);

	// Keeps page 0 out of the test loop; dump_avail starts with it instead. The first phys_avail
	// chunk starts out empty at PAGE_SIZE, ready for add_page to extend.
	physmap[0] = PAGE_SIZE;
	int pa_indx = 0, da_indx = 0;
	phys_avail[0] = phys_avail[1] = PAGE_SIZE;
	dump_avail[0] = 0;
	dump_avail[1] = PAGE_SIZE;

	int64_t dcons_addr = 0, dcons_size = 0;
	if (!TUNABLE_QUAD_FETCH("dcons.addr", &dcons_addr) ||
	    !TUNABLE_QUAD_FETCH("dcons.size", &dcons_size))
		dcons_addr = 0;

	for (int i = 0; i <= physmap_idx; i += 2) {
		vm_paddr_t end = ptoa(vm_paddr_t(Maxmem));
		if (physmap[i + 1] < end)
			end = trunc_page(physmap[i + 1]);
		for (vm_paddr_t pa = round_page(physmap[i]); pa < end; pa += PAGE_SIZE) {
			bool dump_only = false;
			// The running kernel's pages must not be overwritten with test patterns or handed out,
			// so they go to dump_avail alone.
			if (pa >= KERNLOAD && pa < first)
				dump_only = true;
			else if (dcons_addr > 0 && pa >= trunc_page(uint32_t(dcons_addr)) &&
			    pa < uint64_t(dcons_addr) + uint64_t(dcons_size))
				dump_only = true;
			if (!dump_only) {
				if (!svc->test_page(svc->arg, pa))
					continue;
				if (!add_page(phys_avail, &pa_indx, pa)) {
					printf("Too many holes in the physical address space, giving up\n");
					(void)add_page(dump_avail, &da_indx, pa);
					break;
				}
				physmem++;
			}
			(void)add_page(dump_avail, &da_indx, pa);
		}
	}

	// The last chunk must hold a page plus the message buffer.
	while (phys_avail[pa_indx] + 0x9000 >= phys_avail[pa_indx + 1] && pa_indx > 0) {
		// Chunks of 0x9000 bytes or less are dropped whole, and their pages leave the physmem
		// count too.
		physmem -= atop(phys_avail[pa_indx + 1] - phys_avail[pa_indx]);
		phys_avail[pa_indx] = phys_avail[pa_indx + 1] = 0;
		pa_indx -= 2;
	}
	// Taken before the buffer is cut off, so Maxmem still covers it: a chunk ending at 0x4000000
	// gives Maxmem 0x4000 and avail_end 0x3ff8000.
	Maxmem = atop(phys_avail[pa_indx + 1]);
	phys_avail[pa_indx + 1] -= 0x8000;
	avail_end = phys_avail[pa_indx + 1];
}

} // namespace kernel
