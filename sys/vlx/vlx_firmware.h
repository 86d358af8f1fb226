#pragma once
// What board identification reads of the firmware: the SMBIOS strings, the
// BIOS area and low memory, and the processor's brand index. The machine
// layer installs its reader at start-up; host tests install a fake. With
// none installed, nothing is found.

#include "sys/types.h"

namespace kernel {

struct vlx_firmware {
	// The base board's manufacturer, and the string that follows it in
	// its string set (the product); null when absent.
	const char *(*smbios_manufacturer)();
	const char *(*smbios_product)();
	const char *(*smbios_biosversion)();
	const char *(*smbios_biosdate)();
	// The first match of len bytes of sig in the BIOS area from 0xf0000,
	// one byte at a time; *avail is the number of bytes from the match to
	// the end of the area. Null when there is none.
	const uint8_t *(*sigsearch)(const char *sig, size_t len, size_t *avail);
	// len bytes of physical low memory at pa; null outside it.
	const uint8_t *(*low_memory)(uint32_t pa, size_t len);
	// CPUID leaf 1, EBX bits 0-7.
	uint32_t (*cpu_brand_index)();
	// Gives back a device window the kernel mapped.
	void (*unmap_window)(void *va, uint32_t len);
	// Maps len bytes of device memory at pa; null when it cannot.
	void *(*map_window)(uint32_t pa, uint32_t len);
};

extern const vlx_firmware *vlx_fw;

// The machine layer's reader, installed before identification.
void vlx_firmware_md_init();

// The match of sig, or null; *avail as above (0 when none).
const uint8_t *vlx_fw_sigsearch(const char *sig, size_t *avail);

} // namespace kernel
