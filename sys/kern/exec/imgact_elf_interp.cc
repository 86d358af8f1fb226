// The interpreter of an ELF image (its run-time linker): found and checked
// like any executable while the old image can still take the error, then
// mapped into the new address space, at the preferred base when it is
// position independent.

#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/imgact_elf.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/param.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "vm/vm_map.h"

namespace kernel {

struct elf32_interp {
	exec_image image;	// the interpreter's own working record
	elf32_plan plan;	// its segments, checked against the file
	vm_offset_t base;	// added to every address of the file
	// Only the path: the checks name the file by it in their messages.
	exec_args args;
	char path[EXEC_PATH_MAX];
};

namespace {

void
elf32_release_interp_file(elf32_interp *ip)
{
	exec_unmap_first_page(&ip->image);
	if (ip->image.source != nullptr) {
		if (ip->image.source->release != nullptr)
			ip->image.source->release(ip->image.source);
		ip->image.source = nullptr;
	}
}

int
elf32_open_one(proc *p, const char *path, uint64_t base, elf32_interp *ip)
{
	exec_image *ii = &ip->image;
	*ii = exec_image{};
	ii->proc = p;
	ip->args = exec_args{};
	strlcpy(ip->path, path, sizeof(ip->path));
	ip->args.path_copy = ip->path;
	ii->args = &ip->args;
	int error = exec_source_lookup != nullptr ? exec_source_lookup(path, &ii->source) : ENOENT;
	if (error != 0)
		return error;
	// The checks of a directly executed file, verified execution with them.
	if (ii->source->check != nullptr)
		error = ii->source->check(ii->source, ii);
	if (error == 0 && ii->source->size == 0)
		error = ENOEXEC;
	if (error == 0)
		error = exec_map_first_page(ii);
	if (error == 0) {
		auto *hdr = reinterpret_cast<const Elf32_Ehdr *>(ii->first_page_addr);
		if (elf32_check_header(hdr) != 0 || (hdr->e_type != ET_EXEC && hdr->e_type != ET_DYN))
			error = ENOEXEC;
		else if (hdr->e_type == ET_DYN && base >= QUILMAR_MAXUSER)
			error = ENOMEM;	// no room left above the heap
		else {
			ip->base = hdr->e_type == ET_DYN ? vm_offset_t(base) : 0;
			error = elf32_plan_image(ii->first_page_addr, ii->source->size,
			    QUILMAR_MAXUSER - ip->base, &ip->plan);
		}
	}
	if (error != 0)
		elf32_release_interp_file(ip);
	return error;
}

// True when a load segment of the interpreter, moved by base, shares a
// page with one of the program's.
bool
elf32_interp_overlaps(const char *prog_page, const char *interp_page, vm_offset_t base)
{
	auto *ph_hdr = reinterpret_cast<const Elf32_Ehdr *>(prog_page);
	auto *ih_hdr = reinterpret_cast<const Elf32_Ehdr *>(interp_page);
	auto *pph = reinterpret_cast<const Elf32_Phdr *>(prog_page + ph_hdr->e_phoff);
	auto *iph = reinterpret_cast<const Elf32_Phdr *>(interp_page + ih_hdr->e_phoff);
	auto pages = [](const Elf32_Phdr &p, uint64_t off, uint64_t *lo, uint64_t *hi) {
		uint64_t va = off + p.p_vaddr;
		*lo = va & ~uint64_t(PAGE_MASK);
		*hi = (va + p.p_memsz + PAGE_MASK) & ~uint64_t(PAGE_MASK);
	};
	for (int i = 0; i < ih_hdr->e_phnum; i++) {
		if (iph[i].p_type != PT_LOAD || iph[i].p_memsz == 0)
			continue;
		uint64_t ilo, ihi;
		pages(iph[i], base, &ilo, &ihi);
		for (int j = 0; j < ph_hdr->e_phnum; j++) {
			if (pph[j].p_type != PT_LOAD || pph[j].p_memsz == 0)
				continue;
			uint64_t plo, phi;
			pages(pph[j], 0, &plo, &phi);
			if (plo < ihi && ilo < phi)
				return true;
		}
	}
	return false;
}

} // namespace

int
elf32_open_interp(exec_image *imgp, Elf32_Brandinfo *brand, const char *path, uint64_t base,
    elf32_interp **ipp)
{
	auto *ip = static_cast<elf32_interp *>(malloc(sizeof(elf32_interp), M_TEMP,
	    M_WAITOK | M_ZERO));
	int error = ENOENT;
	if (brand->emul_path != nullptr && brand->emul_path[0] != '\0') {
		char emul[EXEC_PATH_MAX];
		if (snprintf(emul, sizeof(emul), "%s%s", brand->emul_path, path) <
		    int(sizeof(emul)))
			error = elf32_open_one(imgp->proc, emul, base, ip);
	}
	if (error != 0)
		error = elf32_open_one(imgp->proc, path, base, ip);
	if (error != 0) {
		free(ip, M_TEMP);
		return error;
	}
	// An interpreter placed over the program would overwrite it.
	if (imgp->first_page_addr != nullptr &&
	    elf32_interp_overlaps(imgp->first_page_addr, ip->image.first_page_addr, ip->base)) {
		elf32_close_interp(ip);
		return ENOEXEC;
	}
	*ipp = ip;
	return 0;
}

int
elf32_map_interp(elf32_interp *ip, vmspace *vm, u_long *addr, u_long *entry)
{
	const char *first_page = ip->image.first_page_addr;
	auto *hdr = reinterpret_cast<const Elf32_Ehdr *>(first_page);
	auto *ph = reinterpret_cast<const Elf32_Phdr *>(first_page + hdr->e_phoff);
	u_long first = 0;
	bool mapped = false;
	for (int i = 0; i < hdr->e_phnum; i++) {
		if (ph[i].p_type != PT_LOAD || ph[i].p_memsz == 0)
			continue;
		if (int error = elf32_load_section(&ip->image, vm, i, ip->base))
			return error;
		if (!mapped) {
			first = trunc_page(ip->base + ph[i].p_vaddr);
			mapped = true;
		}
	}
	*addr = first;
	*entry = u_long(hdr->e_entry) + ip->base;
	return 0;
}

void
elf32_close_interp(elf32_interp *ip)
{
	elf32_release_interp_file(ip);
	free(ip, M_TEMP);
}

int
elf32_load_file(proc *p, const char *path, u_long *addr, u_long *entry, size_t)
{
	if (p != curthread->td_proc)
		panic("elf_load_file - thread");
	auto *ip = static_cast<elf32_interp *>(malloc(sizeof(elf32_interp), M_TEMP,
	    M_WAITOK | M_ZERO));
	int error = elf32_open_one(p, path, *addr, ip);
	if (error != 0) {
		free(ip, M_TEMP);
		return error;
	}
	error = elf32_map_interp(ip, p->p_vmspace, addr, entry);
	elf32_close_interp(ip);
	return error;
}

} // namespace kernel
