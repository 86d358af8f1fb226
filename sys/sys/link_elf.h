#pragma once
// The ELF class of the kernel linker, "elf32": the running kernel,
// preloaded files and shared objects read at run time.

#include "sys/elf32.h"
#include "sys/linker.h"

namespace kernel {

// Dynamic tags, relocation forms and the i386 relocation types.
enum : Elf32_Sword {
	DT_NULL = 0, DT_PLTRELSZ = 2, DT_PLTGOT = 3, DT_HASH = 4, DT_STRTAB = 5,
	DT_SYMTAB = 6, DT_RELA = 7, DT_RELASZ = 8, DT_RELAENT = 9, DT_STRSZ = 10,
	DT_SYMENT = 11, DT_REL = 17, DT_RELSZ = 18, DT_RELENT = 19, DT_PLTREL = 20,
	DT_DEBUG = 21, DT_JMPREL = 23,
};
enum : int { ELF_RELOC_REL = 1, ELF_RELOC_RELA = 2 };
enum : int {
	R_386_NONE = 0, R_386_32 = 1, R_386_PC32 = 2, R_386_COPY = 5,
	R_386_GLOB_DAT = 6, R_386_RELATIVE = 8,
};
enum : uint8_t { STB_LOCAL = 0, STT_FUNC = 2 };
enum : Elf32_Half { SHN_UNDEF = 0 };

struct Elf32_Dyn {
	Elf32_Sword d_tag;
	Elf32_Word d_val;
};
struct Elf32_Rel {
	Elf32_Addr r_offset;
	Elf32_Word r_info;
};
struct Elf32_Rela {
	Elf32_Addr r_offset;
	Elf32_Word r_info;
	Elf32_Sword r_addend;
};
static_assert(sizeof(Elf32_Dyn) == 8);
static_assert(sizeof(Elf32_Rel) == 8);
static_assert(sizeof(Elf32_Rela) == 12);

inline uint32_t ELF32_R_SYM(uint32_t info) { return info >> 8; }
inline uint32_t ELF32_R_TYPE(uint32_t info) { return info & 0xff; }
inline uint8_t ELF32_ST_BIND(uint8_t info) { return info >> 4; }
inline uint8_t ELF32_ST_TYPE(uint8_t info) { return info & 0xf; }

// The debugger's list of loaded objects.
struct link_map {
	caddr_t l_addr;
	const char *l_name;
	const void *l_ld;
	link_map *l_next;
	link_map *l_prev;
};
enum : int { RT_CONSISTENT = 0, RT_ADD = 1, RT_DELETE = 2 };
struct r_debug {
	int r_version;
	link_map *r_map;
	void (*r_brk)(r_debug *, link_map *);
	int r_state;
};
static_assert(sizeof(r_debug) == 16);
extern r_debug r_debug;
extern "C" void r_debug_state(struct r_debug *, link_map *);

// The class's file: the linker file followed by the ELF state.
struct elf_file {
	linker_file lf;
	int preloaded;
	caddr_t address;		// relocation base
	const Elf32_Dyn *dynamic;
	const Elf32_Word *buckets;
	int nbuckets;
	int nchains;
	const Elf32_Word *chains;
	const char *strtab;
	int strsz;
	const Elf32_Sym *symtab;
	Elf32_Addr *got;
	const Elf32_Rel *pltrel;
	int pltrelsize;
	const Elf32_Rela *pltrela;
	int pltrelasize;
	const Elf32_Rel *rel;
	int relsize;
	const Elf32_Rela *rela;
	int relasize;
	caddr_t modptr;			// the preload record
	const Elf32_Sym *ddbsymtab;
	long ddbsymcnt;
	const char *ddbstrtab;
	long ddbstrcnt;
	caddr_t symbase;		// allocated full tables (files from disk)
	caddr_t strbase;
	caddr_t image;			// the allocated image (files from disk)
	link_map gdb;
	bool in_gdb_list;
};

extern kobj_class link_elf_class;

// The relocation routines and their lookup callback.
using elf_lookup_fn = Elf32_Addr (*)(linker_file_t lf, Elf32_Word symidx, int deps);
[[nodiscard]] int elf_reloc(linker_file_t lf, Elf32_Addr relocbase, const void *data,
    int type, elf_lookup_fn lookup);
[[nodiscard]] int elf_reloc_local(linker_file_t lf, Elf32_Addr relocbase, const void *data,
    int type, elf_lookup_fn lookup);
Elf32_Addr elf_lookup(linker_file_t lf, Elf32_Word symidx, int deps);
const Elf32_Sym *elf_get_sym(linker_file_t lf, Elf32_Word symidx);
const char *elf_get_symname(linker_file_t lf, Elf32_Word symidx);
unsigned long elf_hash(const char *name);
int elf_cpu_load_file(linker_file_t lf);
int elf_cpu_unload_file(linker_file_t lf);

void link_elf_init(void *arg);
// The kernel's file, for a given dynamic section and preload entry; used by
// link_elf_init and by tests.
void link_elf_init_kernel(const Elf32_Dyn *dynamic, caddr_t modptr);

} // namespace kernel
