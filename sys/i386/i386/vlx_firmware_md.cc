// The firmware board identification reads on the PC: the SMBIOS strings
// and the BIOS area and low memory under the kernel's fixed mapping of the
// first megabyte.

#include "vlx/vlx_firmware.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"
#include "machine/param.h"
#include "machine/pc_bios.h"
#include "machine/pmap.h"

namespace kernel {

namespace {

constexpr uint32_t SIG_START = 0xf0000;
constexpr uint32_t LOW_END = 0x100000;

const uint8_t *
md_sigsearch(const char *sig, size_t len, size_t *avail)
{
	auto *area = reinterpret_cast<const uint8_t *>(KERNBASE + BIOS_START);
	const uint8_t *hit = bios_sigsearch_in(area, BIOS_END - BIOS_START, SIG_START - BIOS_START,
	    sig, len, 1, 0);
	*avail = hit != nullptr ? size_t(area + (BIOS_END - BIOS_START) - hit) : 0;
	return hit;
}

const uint8_t *
md_low_memory(uint32_t pa, size_t len)
{
	if (pa >= LOW_END || len > LOW_END - pa)
		return nullptr;
	return reinterpret_cast<const uint8_t *>(KERNBASE + pa);
}

uint32_t
md_brand_index()
{
	return cpu_procinfo & 0xff;
}

void
md_unmap_window(void *va, uint32_t len)
{
	pmap_unmapdev(reinterpret_cast<vm_offset_t>(va), len);
}

void *
md_map_window(uint32_t pa, uint32_t len)
{
	return pmap_mapdev(pa, len);
}

constexpr vlx_firmware pc_firmware = {
	smbios_whomadeit,
	smbios_baseboard_product,
	smbios_biosversion,
	smbios_biosdate,
	md_sigsearch,
	md_low_memory,
	md_brand_index,
	md_unmap_window,
	md_map_window,
};

} // namespace

void
vlx_firmware_md_init()
{
	smbios_init();
	vlx_fw = &pc_firmware;
}

} // namespace kernel
