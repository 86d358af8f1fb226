// Reading a shared-object module from a file: its headers are checked
// against what was read, its two load segments are copied into one
// allocation, and it is relocated and given its full symbol table.

#include "sys/errno.h"
#include "sys/link_elf.h"
#include "sys/linker_private.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_TEMP);

namespace {

constexpr size_t FIRST_PAGE = 4096;
constexpr uint32_t PAGE_MASK_ELF = 4095;
constexpr int O_VERIFY = 0x40000000;	// verified execution refuses unverified files
// The largest image this loader accepts; anything bigger is a corrupt
// header, not a module.
constexpr uint64_t MAX_IMAGE = 64u << 20;

void
link_elf_error(const char *s)
{
	printf("kldload: %s\n", s);
}

int
read_at(linker_source &src, uint64_t offset, void *buf, size_t len)
{
	size_t resid = 0;
	int error = src.read(src.handle, offset, buf, len, &resid);
	if (error == 0 && resid != 0)
		error = ENOEXEC;
	return error;
}

// Reads the last symbol table and its string table when the section
// headers and both tables lie inside the file, the table links to a string
// table (section 0 is the null one) and holds whole symbols.
void
load_symbols(linker_source &src, elf_file *ef, const Elf32_Ehdr *hdr)
{
	if (hdr->e_shnum == 0 || hdr->e_shoff == 0 || hdr->e_shentsize != sizeof(Elf32_Shdr))
		return;
	uint64_t nbytes = uint64_t(hdr->e_shnum) * sizeof(Elf32_Shdr);
	if (uint64_t(hdr->e_shoff) + nbytes > src.size)
		return;
	auto *shdr = static_cast<Elf32_Shdr *>(malloc(size_t(nbytes), M_LINKER, M_WAITOK));
	if (shdr == nullptr)
		return;
	if (read_at(src, hdr->e_shoff, shdr, size_t(nbytes)) != 0) {
		free(shdr, M_LINKER);
		return;
	}
	int symtabindex = -1, symstrindex = -1;
	for (int i = 0; i < hdr->e_shnum; i++) {
		if (shdr[i].sh_type == SHT_SYMTAB) {
			symtabindex = i;
			symstrindex = int(shdr[i].sh_link);
		}
	}
	if (symtabindex < 0 || symstrindex <= 0 || symstrindex >= hdr->e_shnum) {
		free(shdr, M_LINKER);
		return;
	}
	const Elf32_Shdr &st = shdr[symtabindex], &ss = shdr[symstrindex];
	if (ss.sh_type != SHT_STRTAB || st.sh_size % sizeof(Elf32_Sym) != 0 ||
	    uint64_t(st.sh_offset) + st.sh_size > src.size ||
	    uint64_t(ss.sh_offset) + ss.sh_size > src.size || st.sh_size > MAX_IMAGE ||
	    ss.sh_size > MAX_IMAGE) {
		free(shdr, M_LINKER);
		return;
	}
	// The sizes come from the file: one the kernel can never serve is
	// refused by the allocator rather than waited for.
	auto *symbase = static_cast<caddr_t>(malloc(st.sh_size + 1, M_LINKER, M_NOWAIT));
	auto *strbase = static_cast<caddr_t>(malloc(ss.sh_size + 1, M_LINKER, M_NOWAIT));
	if (symbase == nullptr || strbase == nullptr ||
	    read_at(src, st.sh_offset, symbase, st.sh_size) != 0 ||
	    read_at(src, ss.sh_offset, strbase, ss.sh_size) != 0) {
		free(symbase, M_LINKER);
		free(strbase, M_LINKER);
		free(shdr, M_LINKER);
		return;
	}
	ef->ddbsymcnt = long(st.sh_size / sizeof(Elf32_Sym));
	ef->ddbsymtab = reinterpret_cast<const Elf32_Sym *>(symbase);
	ef->ddbstrcnt = long(ss.sh_size);
	ef->ddbstrtab = strbase;
	ef->symbase = symbase;
	ef->strbase = strbase;
	free(shdr, M_LINKER);
}

} // namespace

// The class's dynamic-section walk and relocation passes, shared with the
// preload path.
int link_elf_parse_dynamic(elf_file *ef);
int link_elf_relocate_local(elf_file *ef);
int link_elf_relocate(elf_file *ef);
int link_elf_finish(elf_file *ef);

int
link_elf_load_file(linker_class_t, const char *filename, linker_file_t *result)
{
	linker_source src;
	int error = linker_source_open(filename, O_VERIFY, &src);
	if (error != 0)
		return error;
	auto *firstpage = static_cast<uint8_t *>(malloc(FIRST_PAGE, M_LINKER, M_WAITOK | M_ZERO));
	linker_file_t lf = nullptr;
	elf_file *ef = nullptr;
	const Elf32_Ehdr *hdr;
	const Elf32_Phdr *segs[2] = {nullptr, nullptr};
	const Elf32_Phdr *phdyn = nullptr;
	int nsegs = 0;
	size_t nbytes = 0;
	uint32_t base_vaddr, base_vlimit, mapsize;
	if (firstpage == nullptr) {
		error = ENOMEM;
		goto out;
	}
	{
		size_t resid = 0;
		error = src.read(src.handle, 0, firstpage, FIRST_PAGE, &resid);
		if (error != 0)
			goto out;
		nbytes = FIRST_PAGE - resid;
	}
	hdr = reinterpret_cast<const Elf32_Ehdr *>(firstpage);
	if (nbytes < sizeof(Elf32_Ehdr) || !IS_ELF(*hdr)) {
		error = ENOEXEC;
		goto out;
	}
	if (hdr->e_ident[EI_CLASS] != ELFCLASS32 || hdr->e_ident[EI_DATA] != ELFDATA2LSB) {
		link_elf_error("Unsupported file layout");
		error = ENOEXEC;
		goto out;
	}
	if (hdr->e_ident[EI_VERSION] != EV_CURRENT || hdr->e_version != EV_CURRENT) {
		link_elf_error("Unsupported file version");
		error = ENOEXEC;
		goto out;
	}
	if (hdr->e_type != ET_EXEC && hdr->e_type != ET_DYN) {
		link_elf_error("Unsupported file type");
		error = ENOEXEC;
		goto out;
	}
	if (hdr->e_machine != EM_386) {
		link_elf_error("Unsupported machine");
		error = ENOEXEC;
		goto out;
	}
	// The program headers must be whole inside what was read, on the
	// boundary their words are read at; unlike a loader that reports and
	// carries on, a table past the page is never read.
	if (hdr->e_phentsize != sizeof(Elf32_Phdr) || hdr->e_phoff % alignof(Elf32_Phdr) != 0 ||
	    uint64_t(hdr->e_phoff) + uint64_t(hdr->e_phnum) * sizeof(Elf32_Phdr) > nbytes) {
		link_elf_error("Unreadable program headers");
		error = ENOEXEC;
		goto out;
	}
	{
		auto *phdr = reinterpret_cast<const Elf32_Phdr *>(firstpage + hdr->e_phoff);
		for (int i = 0; i < hdr->e_phnum; i++) {
			switch (phdr[i].p_type) {
			case PT_LOAD:
				if (nsegs == 2) {
					link_elf_error("Too many sections");
					error = ENOEXEC;
					goto out;
				}
				segs[nsegs++] = &phdr[i];
				break;
			case PT_DYNAMIC:
				phdyn = &phdr[i];
				break;
			case PT_INTERP:
				link_elf_error("Unsupported file type");
				error = ENOEXEC;
				goto out;
			}
		}
	}
	if (phdyn == nullptr) {
		link_elf_error("Object is not dynamically-linked");
		error = ENOEXEC;
		goto out;
	}
	if (nsegs != 2) {
		link_elf_error("Too few sections");
		error = ENOEXEC;
		goto out;
	}
	base_vaddr = segs[0]->p_vaddr & ~PAGE_MASK_ELF;
	{
		uint64_t limit = (uint64_t(segs[1]->p_vaddr) + segs[1]->p_memsz + PAGE_MASK_ELF) &
		    ~uint64_t(PAGE_MASK_ELF);
		// Both segments, in order, inside one image of sane size, and
		// every file byte they name inside the file.
		bool sane = limit > base_vaddr && limit - base_vaddr <= MAX_IMAGE &&
		    segs[0]->p_vaddr <= segs[1]->p_vaddr;
		for (const Elf32_Phdr *seg : segs) {
			sane = sane && seg->p_filesz <= seg->p_memsz &&
			    uint64_t(seg->p_vaddr) + seg->p_memsz <= limit &&
			    uint64_t(seg->p_offset) + seg->p_filesz <= src.size;
		}
		sane = sane && phdyn->p_vaddr >= base_vaddr &&
		    uint64_t(phdyn->p_vaddr) + sizeof(Elf32_Dyn) <= limit;
		if (!sane) {
			link_elf_error("Unreadable program headers");
			error = ENOEXEC;
			goto out;
		}
		base_vlimit = uint32_t(limit);
	}
	mapsize = base_vlimit - base_vaddr;

	lf = linker_make_file(filename, &link_elf_class);
	if (lf == nullptr) {
		error = ENOMEM;
		goto out;
	}
	ef = reinterpret_cast<elf_file *>(lf);
	// The size comes from the file's segments: a size the kernel can never
	// serve gives ENOMEM instead of the allocator's panic.
	ef->image = static_cast<caddr_t>(malloc(mapsize, M_LINKER, M_NOWAIT | M_ZERO));
	if (ef->image == nullptr) {
		error = ENOMEM;
		goto out;
	}
	ef->address = ef->image - base_vaddr;
	lf->address = ef->image;
	lf->size = mapsize;
	// The code: the first executable segment (both lie in the image);
	// without one the file has none.
	lf->text = lf->address;
	lf->text_size = 0;
	for (const Elf32_Phdr *seg : segs) {
		if ((seg->p_flags & PF_X) != 0) {
			lf->text = ef->address + seg->p_vaddr;
			lf->text_size = seg->p_memsz;
			break;
		}
	}
	for (const Elf32_Phdr *seg : segs) {
		caddr_t segbase = ef->address + seg->p_vaddr;
		error = read_at(src, seg->p_offset, segbase, seg->p_filesz);
		if (error != 0)
			goto out;
		memset(segbase + seg->p_filesz, 0, seg->p_memsz - seg->p_filesz);
	}
	// As a number: parse_dynamic refuses a section outside the image.
	ef->dynamic = reinterpret_cast<const Elf32_Dyn *>(
	    reinterpret_cast<uintptr_t>(ef->address) + phdyn->p_vaddr);
	error = link_elf_parse_dynamic(ef);
	if (error == 0)
		error = link_elf_relocate_local(ef);
	if (error == 0)
		error = linker_load_dependencies(lf);
	if (error == 0)
		error = link_elf_relocate(ef);
	if (error != 0)
		goto out;
	load_symbols(src, ef, hdr);
	if (ef->symbase != nullptr)
		error = link_elf_finish(ef);
	if (error == 0)
		*result = lf;
out:
	if (error != 0 && lf != nullptr)
		(void)linker_file_unload(lf, LINKER_UNLOAD_FORCE);
	free(firstpage, M_LINKER);
	src.close(src.handle);
	return error;
}

} // namespace kernel
