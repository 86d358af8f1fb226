#pragma once
// The Multiboot (version 0.6.96) records QEMU's -kernel hands to the loader.

#include <cstdint>

namespace boot {

constexpr uint32_t MULTIBOOT_HEADER_MAGIC = 0x1badb002;
constexpr uint32_t MULTIBOOT_BOOTLOADER_MAGIC = 0x2badb002;
enum : uint32_t {
	MB_FLAG_PAGE_ALIGN = 0x1,
	MB_FLAG_MEMORY_INFO = 0x2,
	MBI_MEMORY = 0x1,
	MBI_CMDLINE = 0x4,
	MBI_MODS = 0x8,
};

struct multiboot_info {
	uint32_t flags;
	uint32_t mem_lower;	// KiB below 1 MiB
	uint32_t mem_upper;	// KiB above 1 MiB
	uint32_t boot_device;
	uint32_t cmdline;
	uint32_t mods_count;
	uint32_t mods_addr;
	uint32_t syms[4];
	uint32_t mmap_length;
	uint32_t mmap_addr;
};
static_assert(sizeof(multiboot_info) == 52);

struct multiboot_module {
	uint32_t mod_start;
	uint32_t mod_end;
	uint32_t string;
	uint32_t reserved;
};
static_assert(sizeof(multiboot_module) == 16);

} // namespace boot
