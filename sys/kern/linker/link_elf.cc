// The ELF class of the kernel linker. Everything it reads from a file or
// a preloaded image is outside input: every table the dynamic section
// names must lie inside the image, and every index is checked against its
// table before use.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/link_elf.h"
#include "sys/linker_private.h"
#include "sys/malloc.h"
#include "sys/systm.h"

extern "C" const ::kernel::Elf32_Dyn _DYNAMIC[] __attribute__((weak));

namespace kernel {

struct r_debug r_debug;

// Empty on purpose: a debugger puts a breakpoint here and inspects r_debug each time the list of
// files changes.
extern "C" void
r_debug_state(struct r_debug *, link_map *)
{
}

namespace {

// The cast holds only while the linker_file is at the very start of elf_file.
inline elf_file *
EF(linker_file_t lf)
{
	return reinterpret_cast<elf_file *>(lf);
}

inline const elf_file *
ef_of(linker_file_t lf)
{
	return EF(lf);
}

// Whether [p, p + len) lies inside the file's image.
bool
in_image(const elf_file *ef, const void *p, uint64_t len)
{
	// A pointer below the image wraps to a huge offset and fails the first test. Comparing len
	// with what is left avoids an overflowing sum: with size 0x1000 and offset 0xff0, a len of
	// 0x20 exceeds the remaining 0x10 and is refused.
	uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(ef->lf.address);
	return off <= ef->lf.size && len <= ef->lf.size - off;
}

// A name in a string table of strsz bytes, or null when the index or the
// string runs past it.
const char *
table_string(const char *strtab, long strsz, Elf32_Word index)
{
	if (strtab == nullptr || index >= Elf32_Word(strsz))
		return nullptr;
	// The terminator must also lie in the table, or a later strcmp would run past it. With strsz 8
	// and index 5, bytes 5 to 7 are searched.
	for (long i = index; i < strsz; i++)
		if (strtab[i] == '\0')
			return strtab + index;
	return nullptr;
}

// Appends the file to the debugger's list, calling r_brk before the change with RT_ADD and after
// it with RT_CONSISTENT. r_brk must already be set, which link_elf_init_kernel does before it adds
// the kernel itself.
void
link_elf_add_gdb(elf_file *ef)
{
	ef->gdb.l_addr = ef->address;
	ef->gdb.l_name = ef->lf.filename;
	ef->gdb.l_ld = ef->dynamic;
	ef->gdb.l_next = nullptr;
	ef->gdb.l_prev = nullptr;
	r_debug.r_state = RT_ADD;
	r_debug.r_brk(&r_debug, &ef->gdb);
	if (r_debug.r_map == nullptr) {
		r_debug.r_map = &ef->gdb;
	} else {
		link_map *l = r_debug.r_map;
		while (l->l_next != nullptr)
			l = l->l_next;
		l->l_next = &ef->gdb;
		ef->gdb.l_prev = l;
	}
	// link_elf_unload_file reads this flag, so a file that failed before reaching the list is not
	// unlinked from it.
	ef->in_gdb_list = true;
	r_debug.r_state = RT_CONSISTENT;
	r_debug.r_brk(&r_debug, &ef->gdb);
}

void
link_elf_delete_gdb(elf_file *ef)
{
	r_debug.r_state = RT_DELETE;
	r_debug.r_brk(&r_debug, &ef->gdb);
	if (ef->gdb.l_prev != nullptr)
		ef->gdb.l_prev->l_next = ef->gdb.l_next;
	else
		r_debug.r_map = ef->gdb.l_next;
	if (ef->gdb.l_next != nullptr)
		ef->gdb.l_next->l_prev = ef->gdb.l_prev;
	ef->in_gdb_list = false;
	r_debug.r_state = RT_CONSISTENT;
	r_debug.r_brk(&r_debug, &ef->gdb);
}

// The machine-dependent step comes first, so a file it rejects is never shown to the debugger.
int
link_elf_link_common_finish(elf_file *ef)
{
	int error = elf_cpu_load_file(&ef->lf);
	if (error != 0)
		return error;
	link_elf_add_gdb(ef);
	return 0;
}

// Reads the dynamic section; every table it names must be inside the
// image, with entry sizes and counts that fit.
int
parse_dynamic(elf_file *ef)
{
	int plttype = DT_REL;
	Elf32_Addr hash = 0, strtab = 0, symtab = 0, got = 0;
	Elf32_Addr rel = 0, rela = 0, jmprel = 0;
	bool have_hash = false, have_strtab = false, have_symtab = false;
	// Every table of words is read in place: each must start on the
	// boundary its words are read at.
	auto misaligned = [ef](const void *p, const char *what) {
		if (reinterpret_cast<uintptr_t>(p) % 4 == 0)
			return false;
		printf("kldload: %s: misaligned %s\n", ef->lf.filename, what);
		return true;
	};
	if (misaligned(ef->dynamic, "dynamic section"))
		return ENOEXEC;
	for (const Elf32_Dyn *dp = ef->dynamic;; dp++) {
		// Each entry is tested before its tag is read, so a section without DT_NULL ends in an
		// error at the image's edge.
		if (!in_image(ef, dp, sizeof(*dp))) {
			printf("kldload: %s: dynamic section runs past the image\n", ef->lf.filename);
			return ENOEXEC;
		}
		if (dp->d_tag == DT_NULL)
			break;
		switch (dp->d_tag) {
		case DT_HASH: hash = dp->d_val; have_hash = true; break;
		case DT_STRTAB: strtab = dp->d_val; have_strtab = true; break;
		// Sizes are narrowed to int here; a value of 0x80000000 or more turns negative and is
		// refused by the sign tests after the loop.
		case DT_STRSZ: ef->strsz = int(dp->d_val); break;
		case DT_SYMTAB: symtab = dp->d_val; have_symtab = true; break;
		case DT_SYMENT:
			if (dp->d_val != sizeof(Elf32_Sym))
				return ENOEXEC;
			break;
		case DT_PLTGOT: got = dp->d_val; break;
		case DT_REL: rel = dp->d_val; break;
		case DT_RELSZ: ef->relsize = int(dp->d_val); break;
		case DT_RELENT:
			if (dp->d_val != sizeof(Elf32_Rel))
				return ENOEXEC;
			break;
		case DT_JMPREL: jmprel = dp->d_val; break;
		case DT_PLTRELSZ: ef->pltrelsize = int(dp->d_val); break;
		case DT_RELA: rela = dp->d_val; break;
		case DT_RELASZ: ef->relasize = int(dp->d_val); break;
		case DT_RELAENT:
			if (dp->d_val != sizeof(Elf32_Rela))
				return ENOEXEC;
			break;
		case DT_PLTREL:
			plttype = int(dp->d_val);
			if (plttype != DT_REL && plttype != DT_RELA)
				return ENOEXEC;
			break;
		case DT_DEBUG:
			// Stores the address of r_debug in the image itself, where a debugger looks for it.
			const_cast<Elf32_Dyn *>(dp)->d_val = Elf32_Word(reinterpret_cast<uintptr_t>(&r_debug));
			break;
		}
	}
	// Addresses as numbers: a wild offset must fail the image test, not
	// wrap a pointer.
	auto at = [ef](Elf32_Addr off) {
		return reinterpret_cast<caddr_t>(reinterpret_cast<uintptr_t>(ef->address) + off);
	};
	auto bad = [ef](const char *what) {
		printf("kldload: %s: %s outside the image\n", ef->lf.filename, what);
		return ENOEXEC;
	};
	if ((have_hash && hash % 4 != 0) || (have_symtab && symtab % 4 != 0) || got % 4 != 0 ||
	    rel % 4 != 0 || rela % 4 != 0 || jmprel % 4 != 0) {
		printf("kldload: %s: misaligned table\n", ef->lf.filename);
		return ENOEXEC;
	}
	// Tables are checked only after the loop, because entries may come in any order and a table's
	// size may follow its address.
	if (have_hash) {
		auto *h = reinterpret_cast<const Elf32_Word *>(at(hash));
		// The two count words must be inside the image before they can be read to size the rest.
		if (!in_image(ef, h, 8))
			return bad("hash table");
		// Two count words, then the buckets, then the chains: 3 buckets and 10 chains make 15
		// words, or 60 bytes. The sum is 64-bit so that large counts cannot wrap it.
		uint64_t words = 2 + uint64_t(h[0]) + uint64_t(h[1]);
		// Zero buckets are refused because lookup takes the hash modulo this count; the upper
		// limits keep both counts positive as int.
		if (h[0] == 0 || h[0] > 0x1000000 || h[1] > 0x1000000 || !in_image(ef, h, words * 4))
			return bad("hash table");
		ef->nbuckets = int(h[0]);
		ef->nchains = int(h[1]);
		ef->buckets = h + 2;
		ef->chains = ef->buckets + ef->nbuckets;
	}
	if (have_strtab) {
		ef->strtab = at(strtab);
		if (ef->strsz < 0 || !in_image(ef, ef->strtab, uint64_t(ef->strsz)))
			return bad("string table");
	} else {
		ef->strsz = 0;
	}
	if (have_symtab) {
		ef->symtab = reinterpret_cast<const Elf32_Sym *>(at(symtab));
		// The dynamic section gives no symbol count; the hash table has one chain entry per
		// symbol, so nchains serves as the count. This is why the hash table is parsed first.
		if (!in_image(ef, ef->symtab, uint64_t(ef->nchains) * sizeof(Elf32_Sym)))
			return bad("symbol table");
	} else if (ef->nchains != 0) {
		return bad("symbol table");
	}
	if (got != 0)
		ef->got = reinterpret_cast<Elf32_Addr *>(at(got));
	// DT_PLTRELSZ gives one size for either entry format. With DT_RELA and a size of 24,
	// pltrelasize becomes 24, two 12-byte entries, and pltrelsize becomes 0.
	if (plttype == DT_RELA) {
		ef->pltrelasize = ef->pltrelsize;
		ef->pltrelsize = 0;
	}
	struct table {
		Elf32_Addr at;
		int size;
		int entsize;
		const char *what;
	} tables[] = {
		{rel, ef->relsize, int(sizeof(Elf32_Rel)), "relocation table"},
		{rela, ef->relasize, int(sizeof(Elf32_Rela)), "relocation table"},
		{jmprel, plttype == DT_REL ? ef->pltrelsize : ef->pltrelasize,
		    plttype == DT_REL ? int(sizeof(Elf32_Rel)) : int(sizeof(Elf32_Rela)),
		    "PLT relocation table"},
	};
	for (const table &t : tables) {
		if (t.size == 0)
			continue;
		// The sign test must come first, as a negative size cast to uint64_t would be meaningless
		// as a length.
		if (t.size < 0 || t.size % t.entsize != 0 || !in_image(ef, at(t.at), uint64_t(t.size)))
			return bad(t.what);
	}
	if (rel != 0)
		ef->rel = reinterpret_cast<const Elf32_Rel *>(at(rel));
	if (rela != 0)
		ef->rela = reinterpret_cast<const Elf32_Rela *>(at(rela));
	if (plttype == DT_REL)
		ef->pltrel = reinterpret_cast<const Elf32_Rel *>(at(jmprel));
	else
		ef->pltrela = reinterpret_cast<const Elf32_Rela *>(at(jmprel));
	// relocate_table takes a null pointer as nothing to do. The PLT pointers need this most:
	// without DT_JMPREL they were just set to the image base.
	if (ef->relsize == 0)
		ef->rel = nullptr;
	if (ef->relasize == 0)
		ef->rela = nullptr;
	if (ef->pltrelsize == 0)
		ef->pltrel = nullptr;
	if (ef->pltrelasize == 0)
		ef->pltrela = nullptr;

	// The debugging symbols start out as the dynamic ones. link_elf_preload_parse_symbols may
	// replace them with a fuller table, and link_elf_lookup_symbol compares the two pointers to
	// see whether that happened.
	ef->ddbsymtab = ef->symtab;
	ef->ddbsymcnt = ef->nchains;
	ef->ddbstrtab = ef->strtab;
	ef->ddbstrcnt = ef->strsz;
	return 0;
}

// The loader's symbol block: size, symbols (padded to 4), size, strings,
// all inside [ssym, esym].
int
link_elf_preload_parse_symbols(elf_file *ef)
{
	if (ef->modptr == nullptr)
		return 0;
	auto *sp = reinterpret_cast<caddr_t *>(
	    preload_search_info(ef->modptr, MODINFO_METADATA | MODINFOMD_SSYM));
	auto *ep = reinterpret_cast<caddr_t *>(
	    preload_search_info(ef->modptr, MODINFO_METADATA | MODINFOMD_ESYM));
	if (sp == nullptr || ep == nullptr)
		return 0;
	uintptr_t start = reinterpret_cast<uintptr_t>(*sp), end = reinterpret_cast<uintptr_t>(*ep);
	auto corrupt = []() {
		printf("Symbols are corrupt!\n");
		return EINVAL;
	};
	// Eight bytes is the least a block can be: two size words with nothing between or after them.
	// It also keeps the subtraction below from going negative.
	if (start == 0 || end < start || end - start < 8)
		return corrupt();
	uint32_t symsize = *reinterpret_cast<const uint32_t *>(start);
	uintptr_t symtab = start + 4;
	if (symsize > end - symtab - 4)
		return corrupt();
	// Rounding up can carry strp past the end even though symsize fitted, hence the second test.
	// In a block of 25 bytes a symsize of 17 passes, but is padded to 20, which puts strp at byte
	// 24 with no room for a size word.
	uintptr_t strp = symtab + ((symsize + 3) & ~3u);
	if (strp > end - 4)
		return corrupt();
	uint32_t strsize = *reinterpret_cast<const uint32_t *>(strp);
	uintptr_t strtab = strp + 4;
	if (strsize > end - strtab)
		return corrupt();
	// The fields are set only once the whole block has passed, so a corrupt one leaves the dynamic
	// symbols in place.
	ef->ddbsymtab = reinterpret_cast<const Elf32_Sym *>(symtab);
	ef->ddbsymcnt = symsize / sizeof(Elf32_Sym);
	ef->ddbstrtab = reinterpret_cast<const char *>(strtab);
	ef->ddbstrcnt = strsize;
	return 0;
}

// One relocation entry, after checking that it writes inside the image.
template <typename Rel>
int
relocate_table(elf_file *ef, const Rel *table, int size, int type, bool local)
{
	// With local set, each entry goes to elf_reloc_local and its result is ignored; otherwise the
	// first entry that fails ends the pass with ENOENT, and the entries before it stay applied.
	if (table == nullptr)
		return 0;
	const Rel *end = reinterpret_cast<const Rel *>(reinterpret_cast<const char *>(table) + size);
	for (const Rel *r = table; r < end; r++) {
		// As a number: a wild offset must fail the test, not wrap a pointer.
		uintptr_t at = reinterpret_cast<uintptr_t>(ef->address) + r->r_offset;
		if (!in_image(ef, reinterpret_cast<const void *>(at), 4)) {
			printf("kldload: %s: relocation outside the image\n", ef->lf.filename);
			return ENOEXEC;
		}
		Elf32_Addr base = Elf32_Addr(reinterpret_cast<uintptr_t>(ef->address));
		if (local) {
			(void)elf_reloc_local(&ef->lf, base, r, type, elf_lookup);
			continue;
		}
		if (elf_reloc(&ef->lf, base, r, type, elf_lookup) != 0) {
			const char *name = elf_get_symname(&ef->lf, ELF32_R_SYM(r->r_info));
			printf("link_elf: symbol %s undefined\n", name != nullptr ? name : "");
			return ENOENT;
		}
	}
	return 0;
}

// Applies all four tables in turn and stops at the first error; tables the file lacks are null and
// pass as done.
int
relocate_file(elf_file *ef)
{
	int error = relocate_table(ef, ef->rel, ef->relsize, ELF_RELOC_REL, false);
	if (error == 0)
		error = relocate_table(ef, ef->rela, ef->relasize, ELF_RELOC_RELA, false);
	if (error == 0)
		error = relocate_table(ef, ef->pltrel, ef->pltrelsize, ELF_RELOC_REL, false);
	if (error == 0)
		error = relocate_table(ef, ef->pltrela, ef->pltrelasize, ELF_RELOC_RELA, false);
	return error;
}

// The early pass, run from link_elf_link_preload. It leaves out the PLT tables, which wait for
// relocate_file.
int
link_elf_reloc_local(elf_file *ef)
{
	int error = relocate_table(ef, ef->rel, ef->relsize, ELF_RELOC_REL, true);
	if (error == 0)
		error = relocate_table(ef, ef->rela, ef->relasize, ELF_RELOC_RELA, true);
	return error;
}

// A symbol is accepted when defined, or when it is a function with a
// value (a PLT entry).
bool
acceptable(const Elf32_Sym *symp)
{
	// An undefined symbol with value 0 is refused whatever its type; an undefined STT_FUNC with a
	// nonzero value passes.
	return symp->st_shndx != SHN_UNDEF ||
	    (symp->st_value != 0 && ELF32_ST_TYPE(symp->st_info) == STT_FUNC);
}

// Searches the hash table first, then the debugging table if it is a different one. The first
// symbol whose name matches decides: if it is not acceptable the answer is ENOENT, with no further
// search.
int
link_elf_lookup_symbol(linker_file_t lf, const char *name, c_linker_sym_t *sym)
{
	elf_file *ef = EF(lf);
	if (ef->buckets == nullptr || ef->nbuckets == 0) {
		// The kernel's own file may lack a hash table; its full table
		// still answers below.
		if (ef->ddbsymtab == ef->symtab || ef->ddbsymtab == nullptr) {
			printf("link_elf_lookup_symbol: missing symbol hash table\n");
			return ENOENT;
		}
	} else {
		unsigned long hash = elf_hash(name);
		// The bucket gives the first symbol index and chains[] each following one, with index 0
		// ending the walk. For "ab" elf_hash gives 0x672, or 1650, so with 3 buckets the walk
		// starts from bucket 0.
		Elf32_Word symnum = ef->buckets[hash % Elf32_Word(ef->nbuckets)];
		// A chain visits each symbol at most once; a longer walk is a loop.
		for (int steps = 0; symnum != 0; steps++) {
			if (symnum >= Elf32_Word(ef->nchains) || steps > ef->nchains) {
				printf("link_elf_lookup_symbol: corrupt symbol table\n");
				return ENOENT;
			}
			const Elf32_Sym *symp = ef->symtab + symnum;
			const char *strp = table_string(ef->strtab, ef->strsz, symp->st_name);
			// A symbol without a name has no place in a hash chain, so it counts as corruption
			// here; the linear search below just skips such entries.
			if (symp->st_name == 0 || strp == nullptr) {
				printf("link_elf_lookup_symbol: corrupt symbol table\n");
				return ENOENT;
			}
			if (strcmp(name, strp) == 0) {
				if (acceptable(symp)) {
					*sym = symp;
					return 0;
				}
				return ENOENT;
			}
			symnum = ef->chains[symnum];
		}
	}
	// Both pointers being equal means there is no fuller table, and the hash walk has already
	// covered this one.
	if (ef->symtab == ef->ddbsymtab)
		return ENOENT;
	for (long i = 0; i < ef->ddbsymcnt; i++) {
		const Elf32_Sym *symp = ef->ddbsymtab + i;
		if (symp->st_name == 0)
			continue;
		const char *strp = table_string(ef->ddbstrtab, ef->ddbstrcnt, symp->st_name);
		if (strp == nullptr || strcmp(name, strp) != 0)
			continue;
		if (acceptable(symp)) {
			*sym = symp;
			return 0;
		}
		return ENOENT;
	}
	return ENOENT;
}

int
link_elf_symbol_values(linker_file_t lf, c_linker_sym_t sym, linker_symval_t *symval)
{
	elf_file *ef = EF(lf);
	auto *es = static_cast<const Elf32_Sym *>(sym);
	const char *strp = nullptr;
	// The address of the symbol tells which table it came from, and so which string table its name
	// index belongs to. A pointer into neither table gets ENOENT.
	if (ef->symtab != nullptr && es >= ef->symtab && es < ef->symtab + ef->nchains)
		strp = table_string(ef->strtab, ef->strsz, es->st_name);
	else if (ef->ddbsymtab != nullptr && es >= ef->ddbsymtab &&
	    es < ef->ddbsymtab + ef->ddbsymcnt)
		strp = table_string(ef->ddbstrtab, ef->ddbstrcnt, es->st_name);
	else
		return ENOENT;
	symval->name = strp != nullptr ? strp : "";
	// Only a symbol that is both undefined and zero yields null. One defined at value 0 yields the
	// base address.
	symval->value = es->st_value != 0 || es->st_shndx != SHN_UNDEF ?
	    reinterpret_cast<caddr_t>(reinterpret_cast<uintptr_t>(ef->address) + es->st_value) :
	    nullptr;
	symval->size = es->st_size;
	return 0;
}

// Finds the closest named symbol at or below value. For 0x1050 with symbols at 0x1000 and 0x1040,
// the distance drops from 0x50 to 0x10 and the second one wins.
int
link_elf_search_symbol(linker_file_t lf, caddr_t value, c_linker_sym_t *sym, long *diffp)
{
	elf_file *ef = EF(lf);
	u_long off = reinterpret_cast<uintptr_t>(value);
	u_long diff = off;
	const Elf32_Sym *best = nullptr;
	for (long i = 0; i < ef->ddbsymcnt; i++) {
		const Elf32_Sym *es = ef->ddbsymtab + i;
		if (es->st_name == 0)
			continue;
		u_long st_value = es->st_value + reinterpret_cast<uintptr_t>(ef->address);
		if (off < st_value)
			continue;
		u_long d = off - st_value;
		// On a tie the later symbol replaces the earlier, except that an exact hit ends the search
		// at once.
		if (d <= diff) {
			diff = d;
			best = es;
			if (diff == 0)
				break;
		}
	}
	*sym = best;
	*diffp = best != nullptr ? long(diff) : long(off);
	// Finding nothing is not an error: the symbol is then null and the difference is the whole
	// address.
	return 0;
}

// A set is an array of pointers bounded by the symbols __start_set_ and __stop_set_ plus its name.
// The outputs are written only when both bounds pass every test.
int
link_elf_lookup_set(linker_file_t lf, const char *name, void ***startp, void ***stopp,
    int *countp)
{
	// sizeof counts the terminator, so "foo" needs 3 + 13 = 16 bytes. The stop prefix is one
	// character shorter and fits the same buffer.
	size_t len = strlen(name) + sizeof("__start_set_");
	auto *setsym = static_cast<char *>(malloc(len, M_LINKER, M_NOWAIT));
	if (setsym == nullptr)
		return ENOMEM;
	c_linker_sym_t sym;
	linker_symval_t symval;
	void **start = nullptr, **stop = nullptr;
	int error;
	strlcpy(setsym, "__start_set_", len);
	strlcat(setsym, name, len);
	error = link_elf_lookup_symbol(lf, setsym, &sym);
	if (error == 0) {
		(void)link_elf_symbol_values(lf, sym, &symval);
		if (symval.value == nullptr)
			error = ESRCH;
		start = reinterpret_cast<void **>(symval.value);
	}
	if (error == 0) {
		strlcpy(setsym, "__stop_set_", len);
		strlcat(setsym, name, len);
		error = link_elf_lookup_symbol(lf, setsym, &sym);
		if (error == 0) {
			(void)link_elf_symbol_values(lf, sym, &symval);
			if (symval.value == nullptr)
				error = ESRCH;
			stop = reinterpret_cast<void **>(symval.value);
		}
	}
	// The bounds come from the file's symbols: both must lie in its image,
	// on the boundary the set's pointers are read at.
	if (error == 0 && (stop < start || reinterpret_cast<uintptr_t>(start) % alignof(void *) != 0 ||
	    !in_image(ef_of(lf), start,
	    uint64_t(reinterpret_cast<caddr_t>(stop) - reinterpret_cast<caddr_t>(start))) ||
	    (reinterpret_cast<caddr_t>(stop) - reinterpret_cast<caddr_t>(start)) % sizeof(void *) != 0))
		error = ESRCH;
	free(setsym, M_LINKER);
	if (error != 0)
		return error;
	*startp = start;
	*stopp = stop;
	// The pointer difference counts elements, not bytes: with 4-byte pointers, bounds 0x2000 and
	// 0x200c give 3.
	if (countp != nullptr)
		*countp = int(stop - start);
	return 0;
}

int
link_elf_each_function_name(linker_file_t lf, linker_function_name_callback_t callback,
    void *opaque)
{
	elf_file *ef = EF(lf);
	for (long i = 0; i < ef->ddbsymcnt; i++) {
		const Elf32_Sym *symp = ef->ddbsymtab + i;
		if (symp->st_value == 0 || ELF32_ST_TYPE(symp->st_info) != STT_FUNC)
			continue;
		const char *name = table_string(ef->ddbstrtab, ef->ddbstrcnt, symp->st_name);
		if (name == nullptr)
			continue;
		// A nonzero result from the callback stops the walk and is handed back to the caller.
		int error = callback(name, opaque);
		if (error != 0)
			return error;
	}
	return 0;
}

void
link_elf_unload_file(linker_file_t lf)
{
	elf_file *ef = EF(lf);
	// The debugger's list node is part of ef, so it has to be unlinked before the file goes away.
	if (ef->in_gdb_list)
		link_elf_delete_gdb(ef);
	(void)elf_cpu_unload_file(lf);
	// A preloaded image was not allocated here, so nothing is freed; only its preload record is
	// dropped, if it has one.
	if (ef->preloaded) {
		if (ef->modptr != nullptr)
			preload_delete_name(lf->filename);
		return;
	}
	if (ef->image != nullptr)
		free(ef->image, M_LINKER);
	if (ef->symbase != nullptr)
		free(ef->symbase, M_LINKER);
	if (ef->strbase != nullptr)
		free(ef->strbase, M_LINKER);
}

int
link_elf_link_preload(linker_class_t, const char *filename, linker_file_t *result)
{
	caddr_t modptr = preload_search_by_name(filename);
	if (modptr == nullptr)
		return ENOENT;
	auto *type = reinterpret_cast<const char *>(preload_search_info(modptr, MODINFO_TYPE));
	auto *baseptr = reinterpret_cast<caddr_t *>(preload_search_info(modptr, MODINFO_ADDR));
	auto *sizeptr = reinterpret_cast<size_t *>(preload_search_info(modptr, MODINFO_SIZE));
	auto *dynptr = reinterpret_cast<Elf32_Word *>(
	    preload_search_info(modptr, MODINFO_METADATA | MODINFOMD_DYNAMIC));
	if (type == nullptr ||
	    (strcmp(type, "elf32 module") != 0 && strcmp(type, "elf module") != 0))
		return EFTYPE;
	if (baseptr == nullptr || sizeptr == nullptr || dynptr == nullptr)
		return EINVAL;
	linker_file_t lf = linker_make_file(filename, &link_elf_class);
	if (lf == nullptr)
		return ENOMEM;
	elf_file *ef = EF(lf);
	ef->preloaded = 1;
	ef->modptr = modptr;
	// The base and the window must both be set before parse_dynamic, which adds offsets to the one
	// and tests against the other. For a preloaded module they start at the same address.
	ef->address = *baseptr;
	lf->address = *baseptr;
	lf->size = *sizeptr;
	ef->dynamic = reinterpret_cast<const Elf32_Dyn *>(ef->address + *dynptr);
	int error = parse_dynamic(ef);
	if (error == 0)
		error = link_elf_reloc_local(ef);
	// The file is already registered with the linker, so a failure has to go through
	// linker_file_unload to undo that.
	if (error != 0) {
		(void)linker_file_unload(lf, LINKER_UNLOAD_FORCE);
		return error;
	}
	*result = lf;
	return 0;
}

int
link_elf_link_preload_finish(linker_file_t lf)
{
	elf_file *ef = EF(lf);
	int error = relocate_file(ef);
	if (error != 0)
		return error;
	(void)link_elf_preload_parse_symbols(ef);
	return link_elf_link_common_finish(ef);
}

} // namespace

int link_elf_load_file(linker_class_t cls, const char *filename, linker_file_t *result);

int
link_elf_parse_dynamic(elf_file *ef)
{
	return parse_dynamic(ef);
}

int
link_elf_relocate_local(elf_file *ef)
{
	return link_elf_reloc_local(ef);
}

int
link_elf_relocate(elf_file *ef)
{
	return relocate_file(ef);
}

int
link_elf_finish(elf_file *ef)
{
	return link_elf_link_common_finish(ef);
}

namespace {

kobj_method link_elf_methods[] = {
	KOBJMETHOD(linker_lookup_symbol, link_elf_lookup_symbol),
	KOBJMETHOD(linker_symbol_values, link_elf_symbol_values),
	KOBJMETHOD(linker_search_symbol, link_elf_search_symbol),
	KOBJMETHOD(linker_unload, link_elf_unload_file),
	KOBJMETHOD(linker_load_file, link_elf_load_file),
	KOBJMETHOD(linker_link_preload, link_elf_link_preload),
	KOBJMETHOD(linker_link_preload_finish, link_elf_link_preload_finish),
	KOBJMETHOD(linker_lookup_set, link_elf_lookup_set),
	KOBJMETHOD(linker_each_function_name, link_elf_each_function_name),
	KOBJMETHOD_END,
};

} // namespace

// The instance size is that of elf_file, so the files linker_make_file creates for this class have
// room for the fields behind lf.
kobj_class link_elf_class = {"elf32", link_elf_methods, sizeof(elf_file), nullptr, 0, nullptr};

const Elf32_Sym *
elf_get_sym(linker_file_t lf, Elf32_Word symidx)
{
	elf_file *ef = EF(lf);
	// Relocation entries supply symidx, so it is bounded by the symbol count; the unsigned cast
	// matches its type.
	if (ef->symtab == nullptr || symidx >= Elf32_Word(ef->nchains))
		return nullptr;
	return ef->symtab + symidx;
}

const char *
elf_get_symname(linker_file_t lf, Elf32_Word symidx)
{
	const Elf32_Sym *sym = elf_get_sym(lf, symidx);
	if (sym == nullptr)
		return nullptr;
	elf_file *ef = EF(lf);
	return table_string(ef->strtab, ef->strsz, sym->st_name);
}

// Resolves a symbol index for the relocation code, with 0 meaning not found. Local symbols resolve
// to base plus value, without a search by name; others go by name through
// linker_file_lookup_symbol.
Elf32_Addr
elf_lookup(linker_file_t lf, Elf32_Word symidx, int deps)
{
	const Elf32_Sym *sym = elf_get_sym(lf, symidx);
	if (sym == nullptr)
		return 0;
	if (ELF32_ST_BIND(sym->st_info) == STB_LOCAL) {
		if (sym->st_shndx == SHN_UNDEF || sym->st_value == 0)
			return 0;
		return Elf32_Addr(reinterpret_cast<uintptr_t>(EF(lf)->address)) + sym->st_value;
	}
	const char *symbol = elf_get_symname(lf, symidx);
	if (symbol == nullptr || *symbol == '\0')
		return 0;
	return Elf32_Addr(reinterpret_cast<uintptr_t>(linker_file_lookup_symbol(lf, symbol, deps)));
}

// The standard ELF hash. It has to agree with the one used to build the file's buckets, or lookups
// would walk the wrong chain.
unsigned long
elf_hash(const char *name)
{
	auto *p = reinterpret_cast<const unsigned char *>(name);
	unsigned long h = 0;
	while (*p != '\0') {
		h = (h << 4) + *p++;
		// Folds the top four bits back in and clears them, keeping h within 28 bits: 0x12345678
		// becomes 0x12345668 after the xor and 0x02345668 after the mask.
		unsigned long g = h & 0xf0000000;
		if (g != 0)
			h ^= g >> 24;
		h &= ~g;
	}
	return h;
}

void
link_elf_init_kernel(const Elf32_Dyn *dynamic, caddr_t modptr)
{
	linker_init(nullptr);
	(void)linker_add_class(&link_elf_class);
	const char *filename = nullptr;
	if (modptr != nullptr)
		filename = reinterpret_cast<const char *>(preload_search_info(modptr, MODINFO_NAME));
	if (filename == nullptr)
		filename = "kernel";
	linker_kernel_file = linker_make_file(filename, &link_elf_class);
	if (linker_kernel_file == nullptr)
		panic("link_elf_init: Can't create linker structures for kernel");
	elf_file *ef = EF(linker_kernel_file);
	ef->preloaded = 1;
	// A null base means the kernel's symbol values and table addresses are used as absolute
	// addresses.
	ef->address = nullptr;
	ef->dynamic = dynamic;
	ef->modptr = modptr;
	// A default window up to the end of the 32-bit address space, replaced below when the loader
	// recorded both address and size.
	linker_kernel_file->address = reinterpret_cast<caddr_t>(uintptr_t(0xc0000000));
	linker_kernel_file->size = 0x40000000;
	uintptr_t text_lo, text_hi;
	md_kernel_text(&text_lo, &text_hi);
	if (text_hi > text_lo) {
		linker_kernel_file->text = reinterpret_cast<caddr_t>(text_lo);
		linker_kernel_file->text_size = text_hi - text_lo;
	}
	if (modptr != nullptr) {
		auto *baseptr = reinterpret_cast<caddr_t *>(preload_search_info(modptr, MODINFO_ADDR));
		auto *sizeptr = reinterpret_cast<size_t *>(preload_search_info(modptr, MODINFO_SIZE));
		if (baseptr != nullptr && sizeptr != nullptr) {
			linker_kernel_file->address = *baseptr;
			linker_kernel_file->size = *sizeptr;
		}
	}
	// The kernel's own tables are trusted; its image window only bounds
	// them when the loader gave one.
	if (dynamic != nullptr) {
		// With a null base, parse_dynamic's addresses are absolute, so the window is opened to the
		// whole address space for the call and put back afterwards.
		size_t saved = linker_kernel_file->size;
		caddr_t saved_addr = linker_kernel_file->address;
		linker_kernel_file->address = nullptr;
		linker_kernel_file->size = ~size_t(0);
		(void)parse_dynamic(ef);
		linker_kernel_file->address = saved_addr;
		linker_kernel_file->size = saved;
	}
	(void)link_elf_preload_parse_symbols(ef);
	r_debug.r_map = nullptr;
	// Must come before link_elf_link_common_finish, which calls r_brk through link_elf_add_gdb.
	r_debug.r_brk = r_debug_state;
	r_debug.r_state = RT_CONSISTENT;
	(void)link_elf_link_common_finish(ef);
	linker_kernel_file->flags |= LINKER_FILE_LINKED;
}

void
link_elf_init(void *)
{
	caddr_t modptr = preload_search_by_type("elf32 kernel");
	// Without loader metadata modptr stays null, and the file is named "kernel" and keeps its
	// default window.
	if (modptr == nullptr)
		modptr = preload_search_by_type("elf kernel");
	// _DYNAMIC is weak, so its address is null in a kernel linked without a dynamic section, and
	// parsing is then skipped.
	link_elf_init_kernel(_DYNAMIC, modptr);
}
SYSINIT(link_elf, SI_SUB_KLD, SI_ORDER_SECOND, link_elf_init, nullptr);

} // namespace kernel
