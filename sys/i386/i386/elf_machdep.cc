// The i386 relocations of the kernel linker's ELF class, and its machine
// hooks (nothing to do on this machine).

#include "sys/link_elf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A relocated word may sit at any byte (an instruction's immediate): it
// is read and written bytewise.
inline Elf32_Addr
load_word(const Elf32_Addr *where)
{
	Elf32_Addr v;
	__builtin_memcpy(&v, where, sizeof v);
	return v;
}

// Reads the entry and the addend in its form; REL keeps the addend in the
// target word.
void
decode(const void *data, int type, Elf32_Addr relocbase, Elf32_Addr **where,
    Elf32_Addr *addend, Elf32_Word *rtype, Elf32_Word *symidx)
{
	switch (type) {
	case ELF_RELOC_REL: {
		auto *rel = static_cast<const Elf32_Rel *>(data);
		*where = reinterpret_cast<Elf32_Addr *>(uintptr_t(relocbase + rel->r_offset));
		*addend = load_word(*where);
		*rtype = ELF32_R_TYPE(rel->r_info);
		*symidx = ELF32_R_SYM(rel->r_info);
		break;
	}
	case ELF_RELOC_RELA: {
		auto *rela = static_cast<const Elf32_Rela *>(data);
		*where = reinterpret_cast<Elf32_Addr *>(uintptr_t(relocbase + rela->r_offset));
		*addend = Elf32_Addr(rela->r_addend);
		*rtype = ELF32_R_TYPE(rela->r_info);
		*symidx = ELF32_R_SYM(rela->r_info);
		break;
	}
	default:
		panic("unknown reloc type %d\n", type);
	}
}

// Writes only when the value changes, so that a read-only page that
// already holds the value is never touched.
inline void
store(Elf32_Addr *where, Elf32_Addr value)
{
	if (load_word(where) != value)
		__builtin_memcpy(where, &value, sizeof value);
}

} // namespace

int
elf_reloc(linker_file_t lf, Elf32_Addr relocbase, const void *data, int type,
    elf_lookup_fn lookup)
{
	Elf32_Addr *where, addend, addr;
	Elf32_Word rtype, symidx;
	decode(data, type, relocbase, &where, &addend, &rtype, &symidx);
	switch (rtype) {
	case R_386_NONE:
	case R_386_RELATIVE:	// done by the local pass
		break;
	case R_386_32:
		addr = lookup(lf, symidx, 1);
		if (addr == 0)
			return -1;
		store(where, addr + addend);
		break;
	case R_386_PC32:
		addr = lookup(lf, symidx, 1);
		if (addr == 0)
			return -1;
		store(where, addr + addend - Elf32_Addr(reinterpret_cast<uintptr_t>(where)));
		break;
	case R_386_COPY:
		printf("kldload: unexpected R_COPY relocation\n");
		return -1;
	case R_386_GLOB_DAT:
		addr = lookup(lf, symidx, 1);
		if (addr == 0)
			return -1;
		store(where, addr);
		break;
	default:
		printf("kldload: unexpected relocation type %d\n", int(rtype));
		return -1;
	}
	return 0;
}

int
elf_reloc_local(linker_file_t, Elf32_Addr relocbase, const void *data, int type,
    elf_lookup_fn)
{
	Elf32_Addr *where, addend;
	Elf32_Word rtype, symidx;
	decode(data, type, relocbase, &where, &addend, &rtype, &symidx);
	if (rtype == R_386_RELATIVE)
		store(where, relocbase + addend);
	return 0;
}

int
elf_cpu_load_file(linker_file_t)
{
	return 0;
}

int
elf_cpu_unload_file(linker_file_t)
{
	return 0;
}

} // namespace kernel
