#pragma once
// The boot loader's preload metadata: records {type, length, data} padded
// to four bytes, ended by a record of type 0 and length 0.

#include "sys/types.h"

namespace kernel {

enum : uint32_t {
	MODINFO_END = 0x0000,
	MODINFO_NAME = 0x0001,
	MODINFO_TYPE = 0x0002,
	MODINFO_ADDR = 0x0003,
	MODINFO_SIZE = 0x0004,
	MODINFO_EMPTY = 0x0005,
	MODINFO_ARGS = 0x0006,
	MODINFO_METADATA = 0x8000,
	MODINFOMD_AOUTEXEC = 0x0001,
	MODINFOMD_ELFHDR = 0x0002,
	MODINFOMD_SSYM = 0x0003,
	MODINFOMD_ESYM = 0x0004,
	MODINFOMD_DYNAMIC = 0x0005,
};

extern caddr_t preload_metadata;

caddr_t preload_search_by_name(const char *name);
caddr_t preload_search_by_type(const char *type);
caddr_t preload_search_next_name(caddr_t base);
caddr_t preload_search_info(caddr_t mod, int inf);
void preload_delete_name(const char *name);
void preload_bootstrap_relocate(vm_offset_t offset);

} // namespace kernel
