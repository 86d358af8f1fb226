#pragma once
// ELF32 records, as the System V ABI defines them (little-endian i386).

#include "sys/types.h"

namespace kernel {

using Elf32_Addr = uint32_t;
using Elf32_Half = uint16_t;
using Elf32_Off = uint32_t;
using Elf32_Sword = int32_t;
using Elf32_Word = uint32_t;

constexpr int EI_NIDENT = 16;
enum : int { EI_MAG0 = 0, EI_CLASS = 4, EI_DATA = 5, EI_VERSION = 6 };
enum : uint8_t { ELFCLASS32 = 1, ELFDATA2LSB = 1, EV_CURRENT = 1 };
enum : Elf32_Half { ET_EXEC = 2, ET_DYN = 3, EM_386 = 3 };
enum : Elf32_Word { PT_NULL = 0, PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3, PT_PHDR = 6 };
enum : Elf32_Word { PF_X = 0x1 };
enum : Elf32_Word { SHT_SYMTAB = 2, SHT_STRTAB = 3 };

struct Elf32_Ehdr {
	uint8_t e_ident[EI_NIDENT];
	Elf32_Half e_type;
	Elf32_Half e_machine;
	Elf32_Word e_version;
	Elf32_Addr e_entry;
	Elf32_Off e_phoff;
	Elf32_Off e_shoff;
	Elf32_Word e_flags;
	Elf32_Half e_ehsize;
	Elf32_Half e_phentsize;
	Elf32_Half e_phnum;
	Elf32_Half e_shentsize;
	Elf32_Half e_shnum;
	Elf32_Half e_shstrndx;
};
static_assert(sizeof(Elf32_Ehdr) == 52);
static_assert(offsetof(Elf32_Ehdr, e_entry) == 24);
static_assert(offsetof(Elf32_Ehdr, e_phnum) == 44);

struct Elf32_Phdr {
	Elf32_Word p_type;
	Elf32_Off p_offset;
	Elf32_Addr p_vaddr;
	Elf32_Addr p_paddr;
	Elf32_Word p_filesz;
	Elf32_Word p_memsz;
	Elf32_Word p_flags;
	Elf32_Word p_align;
};
static_assert(sizeof(Elf32_Phdr) == 32);

struct Elf32_Shdr {
	Elf32_Word sh_name;
	Elf32_Word sh_type;
	Elf32_Word sh_flags;
	Elf32_Addr sh_addr;
	Elf32_Off sh_offset;
	Elf32_Word sh_size;
	Elf32_Word sh_link;
	Elf32_Word sh_info;
	Elf32_Word sh_addralign;
	Elf32_Word sh_entsize;
};
static_assert(sizeof(Elf32_Shdr) == 40);

struct Elf32_Sym {
	Elf32_Word st_name;
	Elf32_Addr st_value;
	Elf32_Word st_size;
	uint8_t st_info;
	uint8_t st_other;
	Elf32_Half st_shndx;
};
static_assert(sizeof(Elf32_Sym) == 16);

static inline bool
IS_ELF(const Elf32_Ehdr &eh)
{
	return eh.e_ident[0] == 0x7f && eh.e_ident[1] == 'E' &&
	    eh.e_ident[2] == 'L' && eh.e_ident[3] == 'F';
}

} // namespace kernel
