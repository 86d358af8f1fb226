#pragma once
// The boot information record the loader passes to the kernel entry.

#include "sys/types.h"

namespace kernel {

constexpr uint32_t BOOTINFO_VERSION = 1;
constexpr int N_BIOS_GEOM = 8;
constexpr uint32_t BOOTINFO_MINCOPY = 12;	// present in every version

struct bootinfo {
	uint32_t bi_version;
	uint32_t bi_kernelname;		// physical address of the path, or 0
	uint32_t bi_nfs_diskless;	// not read
	uint32_t bi_n_bios_used;
	uint32_t bi_bios_geom[N_BIOS_GEOM];
	uint32_t bi_size;		// valid with boot flag 0x80000000
	uint8_t bi_memsizes_valid;
	uint8_t bi_bios_dev;
	uint8_t bi_pad[2];
	uint32_t bi_basemem;
	uint32_t bi_extmem;
	uint32_t bi_symtab;		// physical; virtual once relocated
	uint32_t bi_esymtab;
	uint32_t bi_kernend;		// physical end of everything loaded
	uint32_t bi_envp;		// physical address of the environment
	uint32_t bi_modulep;		// physical address of the module metadata
};
static_assert(sizeof(bootinfo) == 84);
static_assert(offsetof(bootinfo, bi_kernelname) == 4);
static_assert(offsetof(bootinfo, bi_size) == 48);
static_assert(offsetof(bootinfo, bi_symtab) == 64);
static_assert(offsetof(bootinfo, bi_esymtab) == 68);
static_assert(offsetof(bootinfo, bi_kernend) == 72);
static_assert(offsetof(bootinfo, bi_envp) == 76);
static_assert(offsetof(bootinfo, bi_modulep) == 80);

constexpr size_t KERNELNAME_LEN = 1024;

extern "C" bootinfo bootinfo;
extern "C" char kernelname[KERNELNAME_LEN];

// Takes over the loader's record and kernel name (runs before paging, at
// physical addresses: touches nothing but its arguments).
extern "C" void recover_bootinfo_record(uint32_t howto, const struct bootinfo *src,
    struct bootinfo *dst, char *kname);

} // namespace kernel
